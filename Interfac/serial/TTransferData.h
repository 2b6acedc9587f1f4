#pragma once
// A configurable frame format for byte-stream ports: builds and sends one frame from a data
// block, and finds, checks and unpacks frames in a port's receive FIFO.
// Frame on the wire, each part only when configured: start byte (0x55 without check, 0x66 with
// CRC-16, 0xAA with the 16-bit sum), block type, counter and its complement, 16-bit little-endian
// length (data plus check bytes), target byte, data, 16-bit little-endian check over the data.
// With the open data method no length field is sent or expected.
#include <atomic>
#include <cstdio>
#include <random>
#include <string>

class CPortTransfer;

class TTransferData {
public:
    enum ID_MEHTOD { IDM_NONE = 0, IDM_STARTBYTE = 1 };
    enum FRAME_COUNTER { FC_NONE = 0, FC_COUNTER = 1 };
    enum DATA_METHOD { DM_FIXED = 0, DM_TWO_LENGTHS = 1, DM_LENGTH_FIELD = 2, DM_OPEN = 3 };
    enum CHECK_METHOD { CM_NONE = 0, CM_SUM16 = 1, CM_CRC16 = 2, CM_UNCHECKED = 3 };
    enum BLOCK_TYPE { BT_NONE = 0, BT_BLOCKTYPE = 1 };
    enum PROTOKOLL_METHOD { PM_NONE = 0, PM_TEXT = 1, PM_FILE = 2, PM_FILE2 = 3 };

    static constexpr unsigned char kStartNoCheck = 0x55, kStartCrc = 0x66, kStartSum = 0xAA;
    static constexpr int kMaxIds = 50;

    TTransferData(ID_MEHTOD idMethod, FRAME_COUNTER counterMethod, DATA_METHOD dataMethod,
                  CHECK_METHOD checkMethod, BLOCK_TYPE blockTypeMethod, bool target);
    virtual ~TTransferData();

    virtual int SetID(unsigned char startByte);
    virtual int SetBlockType(unsigned char blockType);
    // Short and long frame length; on receive they include the check bytes.
    virtual int SetFrameLength(int shortLength, int longLength);
    // Sends one frame: the frame length without check (data length + header length), or 0 when
    // the length does not fit the data method or the port did not take the whole frame.
    virtual int Senden(CPortTransfer* port, unsigned char* data, unsigned short length, unsigned char target,
                       PROTOKOLL_METHOD protocol, std::FILE* file);
    virtual unsigned char GetSendCount();
    // Takes the frame at the front of the port's receive FIFO: -1 after an overflow (the FIFO is
    // cleared), 0 while no complete frame is there (or one for another target or of another
    // block type, which stays), else the bytes copied. Bytes in front of a frame are dropped.
    virtual int GetBuffer(CPortTransfer* port, unsigned char* buffer, int bufferSize,
                          unsigned char* blockType, unsigned char target, int* rest);
    // Moves the data of a received frame to the start of the buffer; returns their length.
    virtual int ExtraktData(unsigned char* frame, int count);
    // True when a received frame of count bytes has the right length and check.
    virtual bool CheckBuffer(unsigned char* frame, int count);
    virtual int CalcTestItem(unsigned char* buffer, int count);
    virtual void add2Prot(PROTOKOLL_METHOD protocol, std::FILE* file, unsigned char* bytes, int count,
                          int newLine);
    virtual int AddID(unsigned char id);
    virtual int ClearID(unsigned char id);
    virtual unsigned char GetID(int index);
    virtual void ClearIDList();
    virtual int SearchForID(unsigned char id);
    virtual int GetMinDataLen();
    virtual bool GetTransdataLock();
    virtual void SetTransdataLock();
    virtual void ClrTransdataLock();
    virtual unsigned short calcCheck(CHECK_METHOD method, unsigned char* data, int count);

    unsigned short GetCheck() const { return check_; }
    // Data length of a received frame (at least a header long); checkPosition, when given, gets
    // the position of the check bytes, or -1 without check.
    int GetHeaderPosition(unsigned char* frame, int* checkPosition);
    // The text of the latest protocol output.
    const std::string& sGetProtocolText() const { return protocolText_; }

    CHECK_METHOD GetCheckMethod() const { return static_cast<CHECK_METHOD>(checkMethod_); }
    bool bHasBlockType() const { return blockTypeMethod_ == BT_BLOCKTYPE; }
    // Takes the transfer lock when it is free; true when taken.
    bool bTryTransdataLock() { return !transferLock_.exchange(true); }

    // CRC-16/MODBUS, eight bytes per step; crc16Bytewise is the one-table form with equal results.
    static unsigned short crc16(const unsigned char* data, int count);
    static unsigned short crc16Bytewise(const unsigned char* data, int count);
    static unsigned short sum16(const unsigned char* data, int count);
    static bool isBlockType(unsigned char value);

private:
    // Check bytes announced by a frame: by its start byte, or by the check method without one.
    int announcedCheckBytes(const unsigned char* frame) const;
    CHECK_METHOD announcedCheck(const unsigned char* frame) const;
    int dataLength(unsigned char* frame, int count);

    unsigned char checkMethod_, idMethod_, counterMethod_, dataMethod_, blockTypeMethod_;
    bool target_;
    unsigned char ids_[kMaxIds] = {};
    int idCount_ = 0;
    std::atomic<bool> transferLock_{false};
    int headerLength_;
    int shortLength_ = 0;
    int longLength_ = 0;
    unsigned char counter_ = 0;
    unsigned char startByte_ = kStartNoCheck;
    unsigned char blockType_ = 0;
    unsigned short check_ = 0;
    std::mt19937 random_;
    std::string protocolText_;
};
