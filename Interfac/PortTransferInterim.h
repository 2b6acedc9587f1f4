#pragma once
// INTERIM: the least of the byte-stream port base and its FIFO that the ECP port needs, until the
// port-transfer unit lands. Delete this file and its .cpp then, and include the real header in
// ecp.h; the ECP port touches the base only through the members declared here.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class LxFIFO {
public:
    explicit LxFIFO(int size);
    void ClearBuffer();
    int Put(unsigned char* data, int count);
    int Get(unsigned char* buffer, int count);
    int GetCount() const;
    int GetRestCount() const { return size - GetCount(); }
    int GetError() const { return error; }

private:
    std::atomic<int> writeIndex{0};
    std::atomic<int> readIndex{0};
    std::vector<unsigned char> data;
    int size;
    std::atomic<int> error{0};
};

class CPortTransfer {
public:
    enum Direction { dirSend = 0, dirReceive = 1, dirBoth = 2 };

    explicit CPortTransfer(int capacity);
    virtual ~CPortTransfer();
    virtual bool IsValid() = 0;
    virtual int GetLastError() = 0;
    virtual int WaitEvent() = 0;
    virtual int CheckForEvent(int wait) = 0;
    virtual int ReadBlock(unsigned char* buffer, int count, int wait) = 0;
    virtual int WriteBlock(unsigned char* data, int count, int wait) = 0;
    virtual int SetEmpfangen();
    virtual int StartThread(void (*function)(void*), void* ignored);
    virtual unsigned long StopThread();
    virtual int ResetError() = 0;
    virtual void ClearFifo(Direction direction);
    virtual int UpdateBuffer(unsigned char* buffer, int count);
    virtual void vSetUserTag(unsigned int tag) = 0;

    LxFIFO* GetReceiveFifo() { return pReceiveFifo.get(); }

protected:
    std::unique_ptr<LxFIFO> pSendFifo;
    std::unique_ptr<LxFIFO> pReceiveFifo;
    int iCapacity;
    std::thread receiverThread;
    int iLastError = 0;
};
