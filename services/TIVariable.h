#pragma once
// A variable of the script interpreter as the script classes see it: one storage of the
// variable's type, reached through getContent() and filled by the setContent overloads.
//   INT      long                          FLOAT  double
//   LITERAL  const char* (the variable keeps its own copy of the text)
//   objects  void* (the object pointer; for MOTOR a reference, for GONIOMOTORCONTROL owned)
// getContent() returns a pointer to that storage: long*, double*, const char** or void**.
#include <memory>
#include <string>

class TIVariable {
public:
    explicit TIVariable(std::string type = "VOID") : sType(std::move(type)) {}
    TIVariable(const TIVariable&) = delete;
    TIVariable& operator=(const TIVariable&) = delete;

    void* getContent();
    void setContent(long value);
    void setContent(double value);
    void setContent(const char* value);
    void setContent(void* value);

    const std::string& sGetType() const { return sType; }
    // True once a setContent call stored something (output parameters are read back this way).
    bool bWasSet() const { return bSet; }
    void vClearWasSet() { bSet = false; }

    // An object content may depend on something that can go away (an axis of a rebuilt motor
    // set). The lifetime is dropped by every setContent; an expired one makes bContentAlive false.
    void vSetContentLifetime(std::weak_ptr<const void> lifetime);
    bool bContentAlive() const;

private:
    std::string sType;
    long lValue = 0;
    double dValue = 0;
    std::string sText;
    const char* cpText = sText.c_str();
    void* pObject = nullptr;
    bool bSet = false;
    bool bHasLifetime = false;
    std::weak_ptr<const void> lifetime;
};
