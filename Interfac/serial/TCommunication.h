#pragma once
// Confirmed block exchange over a byte-stream port whose receive FIFO is being filled (a serial
// port with its receiver thread running): every data frame is answered with a one-byte
// acknowledgement frame of block type 0xC6, ACK (0x06) or NAK (0x15); a NAK makes the sender
// send again. Frames of block type 0xC1 and 0xC7 are never acknowledged. Waits for frames and
// acknowledgements wake on received data and keep their time-outs.
#include "Interfac/serial/TTransferData.h"

class CPortTransfer;

class TCommunication {
public:
    static constexpr unsigned char kAck = 0x06, kNak = 0x15;
    static constexpr unsigned char kBlockAck = 0xC6, kBlockClear = 0xC1, kBlockUnconfirmed = 0xC7;

    // Neither the port nor the frame format is owned.
    TCommunication(CPortTransfer* port, TTransferData* format);
    virtual ~TCommunication();

    virtual void SetSendTimeOutACK(long ms) { sendTimeOutAck_ = ms; }
    virtual long GetSendTimeOutACK() { return sendTimeOutAck_; }
    virtual void SetReceiveTimeOutACK(long ms) { receiveTimeOutAck_ = ms; }
    virtual long GetReceiveTimeOutACK() { return receiveTimeOutAck_; }
    virtual void SetReadTryCount(int count) { readTryCount_ = count; }
    virtual int GetReadTryCount() { return readTryCount_; }
    // Bytes in the port's receive FIFO.
    virtual int IsSomethingToReceive();
    // Sends count bytes as one frame: count, or -1 when no acknowledgement came within the send
    // time-out (both FIFOs are then cleared and the port's error reset) or the frame could not
    // be sent.
    virtual int WriteBlock(unsigned char* data, int count, unsigned char target, bool waitForAck,
                           unsigned char blockType);
    // Receives one frame into buffer (at most count bytes copied): the frame's data length, 0 when
    // nothing (or a frame of another block type, whose type is stored in *blockType) was there,
    // -1 when the frame failed its check or none came in time.
    virtual int ReadBlock(unsigned char* buffer, int count, bool unused, bool sendAck,
                          unsigned char* blockType, unsigned char target);
    // The bytes unframed through the port.
    virtual int WriteBlockPort(unsigned char* data, int count);
    virtual int SetCommPort(CPortTransfer* port);
    virtual void ClearFifo();

private:
    void clearBothFifos();
    void acknowledge(unsigned char answer);

    CPortTransfer* port_;
    TTransferData* format_;
    long sendTimeOutAck_ = 4000;
    long receiveTimeOutAck_ = 4000;
    int readTryCount_ = 5;
};
