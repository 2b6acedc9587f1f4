/*
 * Declares a static language switch and a pair of texts that is resolved when called, so a
 * long-lived pair follows later switches. Pairs keep only the pointers, so the texts must outlive
 * them.
 */
#pragma once
// Process language and German/English text pairs.

enum eTLanguage { eDeutsch = 0, eEnglisch = 1, eCurrentLanguage = 0x7fffffff };

class TLanguage {
public:
    static void setDeutsch();
    static void setEnglisch();
    static bool isEnglisch();
    static eTLanguage current();

    class TLanguageString {
    public:
        TLanguageString(const char* german, const char* english) : german_(german), english_(english) {}
        const char* operator()(eTLanguage language = eCurrentLanguage) const;

    private:
        const char* german_;
        const char* english_;
    };
};
