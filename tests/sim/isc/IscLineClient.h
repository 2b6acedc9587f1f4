#pragma once
// The client end of a simulated ISC line in tests: raw bytes on the slave end of the
// pseudo-terminal, reads with real-time deadlines.
#include <string>

namespace iscsim_test {

class TIscLineClient {
public:
    explicit TIscLineClient(const std::string& device);
    ~TIscLineClient();
    TIscLineClient(const TIscLineClient&) = delete;
    TIscLineClient& operator=(const TIscLineClient&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void write(const std::string& bytes);
    // Bytes up to and including the next carriage return; what came when the deadline ran out.
    std::string sReadLine(int deadlineMs = 2000);
    // Exactly n bytes, or fewer when the deadline runs out.
    std::string sReadBytes(std::size_t n, int deadlineMs = 2000);
    // Everything that arrives until the line has been quiet for quietMs.
    std::string sReadQuiet(int quietMs = 50);
    // The frame of the text sent, and its reply line read.
    std::string sExchange(const std::string& text, int deadlineMs = 2000);
    void vClose();

private:
    int fd_ = -1;
};

} // namespace iscsim_test
