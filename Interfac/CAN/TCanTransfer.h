#pragma once
// One CAN data frame addressed to a node (TCANMsg) and the abstract CAN channel (TCANTransfer).
#include <string>

// Message types: the identifier a message is sent on is its base plus the node id.
enum {
    CANMSG_SDO_REQUEST = 0,  // sent on 0x600 + node, answer on 0x580 + node
    CANMSG_SDO_RESPONSE = 1, // sent on 0x580 + node, answer on 0x600 + node
    CANMSG_PDO1_RX = 2,      // sent on 0x200 + node, no answer awaited
    CANMSG_PDO1_TX = 3,      // sent on 0x180 + node, no answer awaited
};

// Copied by value; no virtual destructor, no resources.
class TCANMsg {
public:
    TCANMsg();
    TCANMsg(int nodeId, int msgType);
    TCANMsg(const TCANMsg& other);
    TCANMsg& operator=(const TCANMsg& other);

    virtual bool bIsMsgWithResponse();
    // Length 1 to 8: zeroes the eight data bytes, then copies that many. The flag asks derived
    // messages to decode their contents; the base ignores it.
    virtual void SetData(const unsigned char* data, int length, bool evaluate);

    int iGetNodeId() const { return iNodeId; }
    int iGetMsgType() const { return iMsgType; }
    int iGetDataLength() const { return iDataLength; }
    int iGetSendCOBId() const;
    int iGetAnswerCOBId() const;
    int iGetRecvType() const;
    // Copies the stored length of bytes to buffer (which holds 8); throws when no data is set.
    void GetData(unsigned char* buffer) const;
    // All eight data bytes as "%2x", separated by one space.
    std::string sGetHexString() const;

protected:
    int iNodeId;
    int iMsgType;
    unsigned char ucData[8];
    int iDataLength;
};

class TCANTransfer {
public:
    TCANTransfer() = default;
    virtual ~TCANTransfer() = default;
    TCANTransfer(const TCANTransfer&) = delete;
    TCANTransfer& operator=(const TCANTransfer&) = delete;

    // Bit rate in kbit/s and adapter channel.
    virtual void Init(int baudKBit, int channel);
    // Sends msg; when its type waits for an answer, stores the answer in answer (may be null).
    virtual void SendMsg(TCANMsg& msg, TCANMsg* answer, bool flag);

    int iGetChannel() const { return iChannel; }

protected:
    int iChannel = 0;
};
