/*
 * Builds frames from data blocks and recovers them from a receive FIFO. Senden puts header, data
 * and check together and hands them to the port in one write, using the start byte and block type
 * set beforehand. On the way back GetBuffer searches for a plausible header and takes the frame,
 * CheckBuffer tests its length and check, and ExtraktData strips the header. That order matters,
 * because ExtraktData overwrites the header the other steps read. The header length computed once
 * in the constructor gives both directions the data offset.
 */
#include "Interfac/serial/TTransferData.h"

#include "Interfac/serial/CPortTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// GetBuffer drops a frame of an unlisted type byte by byte, so a new block type has to be added
// here first.
constexpr unsigned char kBlockTypes[] = {0xC0, 0xC1, 0xC2, 0xC5, 0xC6, 0xC7};

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR. Table k gives
// the CRC of a byte followed by k zero bytes, so eight bytes are folded in one step (slice-by-8).
using CrcTables = std::array<std::array<unsigned short, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned short value = static_cast<unsigned short>(i);
        // Eight shifts turn entry 1, for example, into 0xC0C1.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<unsigned short>((value >> 1) ^ 0xA001)
                                : static_cast<unsigned short>(value >> 1);
        tables[0][i] = value;
    }
    // Each row appends a zero byte to the row before. Row 0 must be complete first, because the
    // low byte may index any of its entries.
    for (unsigned i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            tables[k][i] =
                static_cast<unsigned short>((tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF]);
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

// Holds the FIFO's block puts back for the lifetime of the object.
class FifoLock {
public:
    // The lock is a flag, not a count: if two of these overlapped on one FIFO, the first to end
    // would release it for both.
    explicit FifoLock(LxFIFO& fifo) : fifo_(fifo) { fifo_.Lock(); }
    ~FifoLock() { fifo_.UnLock(); }
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;

private:
    LxFIFO& fifo_;
};

} // namespace

// A start byte, block type, length field and target give a header of 1 + 1 + 2 + 1 = 5 bytes;
// check bytes are not counted.
TTransferData::TTransferData(ID_MEHTOD idMethod, FRAME_COUNTER counterMethod, DATA_METHOD dataMethod,
                             CHECK_METHOD checkMethod, BLOCK_TYPE blockTypeMethod, bool target)
    : checkMethod_(static_cast<unsigned char>(checkMethod)), idMethod_(static_cast<unsigned char>(idMethod)),
      counterMethod_(static_cast<unsigned char>(counterMethod)),
      dataMethod_(static_cast<unsigned char>(dataMethod)),
      blockTypeMethod_(static_cast<unsigned char>(blockTypeMethod)), target_(target),
      random_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {
    // One byte for each header part that is present, so the data offset matches what is sent.
    headerLength_ = (idMethod_ == IDM_STARTBYTE ? 1 : 0) + (blockTypeMethod_ == BT_BLOCKTYPE ? 1 : 0) +
                    (counterMethod_ == FC_COUNTER ? 2 : 0) + (dataMethod_ == DM_LENGTH_FIELD ? 2 : 0) +
                    (target_ ? 1 : 0);
    ClearIDList();
}

TTransferData::~TTransferData() = default;

int TTransferData::SetID(unsigned char startByte) {
    startByte_ = startByte;
    return 0;
}

int TTransferData::SetBlockType(unsigned char blockType) {
    blockType_ = blockType;
    return 0;
}

int TTransferData::SetFrameLength(int shortLength, int longLength) {
    shortLength_ = shortLength;
    longLength_ = longLength;
    return 0;
}

// The number the next frame will carry, since Senden advances it after use.
unsigned char TTransferData::GetSendCount() {
    return counter_;
}

unsigned short TTransferData::crc16Bytewise(const unsigned char* data, int count) {
    unsigned short crc = 0xFFFF;
    for (int i = 0; i < count; ++i)
        crc = static_cast<unsigned short>((crc >> 8) ^ kCrcTables[0][(crc ^ data[i]) & 0xFF]);
    return crc;
}

unsigned short TTransferData::crc16(const unsigned char* data, int count) {
    const auto& t = kCrcTables;
    unsigned crc = 0xFFFF;
    int i = 0;
    // The old CRC is 16 bits wide, so it mixes into the first two bytes only and the other six
    // index their tables directly. Byte 0 has seven bytes behind it and uses table 7. For the text
    // 123456789 this loop takes eight digits, the tail loop the ninth, and the result is 0x4B37.
    for (; i + 8 <= count; i += 8) {
        const unsigned char* b = data + i;
        const unsigned low = (crc ^ b[0]) & 0xFF, high = ((crc >> 8) ^ b[1]) & 0xFF;
        crc = t[7][low] ^ t[6][high] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^
              t[0][b[7]];
    }
    for (; i < count; ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
    return static_cast<unsigned short>(crc);
}

// Wraps at 65536: 300 bytes of 0xFF add up to 76500 and give 10964.
unsigned short TTransferData::sum16(const unsigned char* data, int count) {
    unsigned short sum = 0;
    for (int i = 0; i < count; ++i)
        sum = static_cast<unsigned short>(sum + data[i]);
    return sum;
}

bool TTransferData::isBlockType(unsigned char value) {
    return std::find(std::begin(kBlockTypes), std::end(kBlockTypes), value) != std::end(kBlockTypes);
}

// Null data or a negative count is treated as an empty block: sum 0, CRC 0xFFFF. Other methods
// return 0 and leave check_ as it was. Sending and receiving both overwrite check_.
unsigned short TTransferData::calcCheck(CHECK_METHOD method, unsigned char* data, int count) {
    if (!data || count < 0)
        count = 0;
    switch (method) {
    case CM_SUM16:
        check_ = sum16(data, count);
        break;
    case CM_CRC16:
        check_ = crc16(data, count);
        break;
    default:
        return 0;
    }
    return check_;
}

int TTransferData::Senden(CPortTransfer* port, unsigned char* data, unsigned short length,
                          unsigned char target, PROTOKOLL_METHOD protocol, std::FILE* file) {
    if (!port || (length > 0 && !data))
        return 0;
    // Lengths are refused before the counter moves, so a refused block uses up no number.
    if (dataMethod_ == DM_TWO_LENGTHS && length != shortLength_ && length != longLength_)
        return 0;
    if (dataMethod_ == DM_FIXED && length != longLength_)
        return 0;
    const bool withCheck = checkMethod_ == CM_SUM16 || checkMethod_ == CM_CRC16;
    // The field also counts the check bytes, so with a check at most 65533 data bytes fit.
    if (dataMethod_ == DM_LENGTH_FIELD && length + (withCheck ? 2 : 0) > 0xFFFF)
        return 0;

    // Seven bytes at most: 1 + 1 + 2 + 2 + 1.
    unsigned char header[8];
    int h = 0;
    if (idMethod_ == IDM_STARTBYTE)
        header[h++] = startByte_;
    if (blockTypeMethod_ == BT_BLOCKTYPE)
        header[h++] = blockType_;
    if (counterMethod_ == FC_COUNTER) {
        header[h++] = counter_;
        header[h++] = static_cast<unsigned char>(~counter_);
    }
    // Advances even when the header has no counter or the write fails later; after 255 comes 0.
    ++counter_;
    if (dataMethod_ == DM_LENGTH_FIELD) {
        // 300 data bytes with a CRC give 302 = 0x012E, sent as 2E 01.
        const int field = length + (withCheck ? 2 : 0);
        header[h++] = static_cast<unsigned char>(field & 0xFF);
        header[h++] = static_cast<unsigned char>(field >> 8);
    }
    if (target_)
        header[h++] = target;

    unsigned char check[2] = {};
    if (withCheck) {
        // Covers the data only, not the header. The method comes from the configuration, while a
        // receiver goes by the start byte, so SetID must have set a matching one.
        const unsigned short value = calcCheck(static_cast<CHECK_METHOD>(checkMethod_), data, length);
        check[0] = static_cast<unsigned char>(value & 0xFF);
        check[1] = static_cast<unsigned char>(value >> 8);
    }
    // One write for the whole frame: the far end sees it arrive in one piece, not in three.
    std::vector<unsigned char> frame;
    frame.reserve(static_cast<std::size_t>(h + length + 2));
    frame.insert(frame.end(), header, header + h);
    if (length > 0)
        frame.insert(frame.end(), data, data + length);
    if (withCheck)
        frame.insert(frame.end(), check, check + 2);
    const int size = static_cast<int>(frame.size());
    const bool complete = size == 0 || port->WriteBlock(frame.data(), size, 0) == size;

    // A count of 0 tells add2Prot to log a whole frame: parts that are empty are not passed on.
    if (protocol != PM_NONE) {
        protocolText_.clear();
        if (h > 0)
            add2Prot(protocol, file, header, h, 1);
        if (length > 0)
            add2Prot(protocol, file, data, length, 0);
        if (withCheck)
            add2Prot(protocol, file, check, 2, 0);
    }
    // Check bytes are left out: 300 data bytes behind a 5-byte header return 305, though 307 were
    // written with a CRC.
    return complete ? h + length : 0;
}

void TTransferData::add2Prot(PROTOKOLL_METHOD protocol, std::FILE* file, unsigned char* bytes, int count,
                             int newLine) {
    if (!bytes || count < 0)
        return;
    if (count == 0) {
        // A whole frame: 4 header bytes, the data, the check.
        const int length = (bytes[1] & 0x80) ? longLength_ : shortLength_;
        add2Prot(protocol, file, bytes, 4, 1);
        if (length > 0)
            add2Prot(protocol, file, bytes + 4, length, 0);
        if (checkMethod_ != CM_NONE)
            add2Prot(protocol, file, bytes + 4 + std::max(length, 0), 2, 0);
        return;
    }
    if (protocol == PM_NONE)
        return;
    std::string text = newLine ? "\n" : "";
    // Two digits, a space and the terminating null.
    char hex[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        text += hex;
    }
    text += "  ";
    protocolText_ += text;
    if ((protocol == PM_FILE || protocol == PM_FILE2) && file)
        std::fprintf(file, "%s", text.c_str());
}

int TTransferData::GetBuffer(CPortTransfer* port, unsigned char* buffer, int bufferSize,
                             unsigned char* blockType, unsigned char target, int* rest) {
    if (!port || !buffer || bufferSize <= 0)
        return 0;
    LxFIFO& fifo = *port->GetReceiveFifo();
    // Block puts wait while the header is examined; the gets below are not held back, and every
    // return releases the lock.
    FifoLock lock(fifo);
    // An overflow means a block was dropped, so the stored bytes have a gap and frame borders are
    // no longer reliable.
    if (fifo.GetError() != 0) {
        fifo.ClearBuffer();
        return -1;
    }
    const unsigned char expectedType = blockType ? *blockType : 0;
    int stored = fifo.GetCount();
    int p = 0;
    for (;; stored = fifo.GetCount()) {
        // A partial header stays for the next call. This test also keeps every Snoop of the header
        // within the stored bytes.
        if (stored < headerLength_ || stored == 0)
            return 0;
        p = 0;
        bool good = true;
        if (idMethod_ == IDM_STARTBYTE) {
            const unsigned char start = fifo.Snoop(p++);
            good = start == kStartNoCheck || start == kStartCrc || start == kStartSum;
        }
        if (good && blockTypeMethod_ == BT_BLOCKTYPE) {
            const unsigned char type = fifo.Snoop(p++);
            good = isBlockType(type);
            if (good && expectedType != 0 && type != expectedType) {
                *blockType = type;
                return 0; // the frame stays for a reader of its type
            }
            if (good && blockType)
                *blockType = type;
        }
        if (good && counterMethod_ == FC_COUNTER) {
            // Number 0x05 must be followed by 0xFA. The sequence is not compared with earlier
            // frames.
            good = fifo.Snoop(p + 1) == static_cast<unsigned char>(~fifo.Snoop(p));
            p += 2;
        }
        if (good)
            break;
        fifo.Get(nullptr, 1); // not the start of a frame: drop it and search on
    }

    int length;
    if (dataMethod_ == DM_LENGTH_FIELD) {
        // Check bytes are included: 2E 01 gives 302, so with a 5-byte header the whole frame is
        // 307 bytes.
        length = fifo.Snoop(p) | (fifo.Snoop(p + 1) << 8);
        p += 2;
    } else if (dataMethod_ == DM_OPEN) {
        length = std::max(stored - headerLength_, 0);
    } else {
        // The high bit of the second byte selects the long length. With start byte and block type
        // configured that byte is the type, and every listed type has this bit set.
        const bool longFrame = stored > 1 && (fifo.Snoop(1) & 0x80);
        length = longFrame ? longLength_ : shortLength_;
    }
    if (target_) {
        // Address 0 is accepted for any target.
        const unsigned char addressed = fifo.Snoop(p);
        if (addressed != target && addressed != 0)
            return 0;
    }

    const int total = headerLength_ + std::max(length, 0);
    // A frame larger than the buffer is cut at bufferSize without waiting for the rest; with a
    // length field and a check configured, CheckBuffer then rejects the piece because the lengths
    // differ. CM_UNCHECKED takes what is there, even less than a whole frame.
    int taken;
    if (total > bufferSize)
        taken = fifo.Get(buffer, bufferSize);
    else if (checkMethod_ == CM_UNCHECKED)
        taken = fifo.Get(buffer, total);
    else if (stored >= total)
        taken = fifo.Get(buffer, total);
    else
        return 0;

    // Bytes left beyond the smallest possible next frame, negative when too few: 3 left with a
    // 5-byte header and a CRC give 3 - 7 = -4.
    if (rest) {
        const int minimum = headerLength_ + (taken > 0 ? announcedCheckBytes(buffer) : 0);
        *rest = fifo.GetCount() - minimum;
    }
    return taken;
}

// The start byte wins over the configured method, so ExtraktData cuts off announced check bytes
// even when this side checks nothing.
TTransferData::CHECK_METHOD TTransferData::announcedCheck(const unsigned char* frame) const {
    if (idMethod_ == IDM_STARTBYTE) {
        if (frame[0] == kStartCrc)
            return CM_CRC16;
        if (frame[0] == kStartSum)
            return CM_SUM16;
        return CM_NONE;
    }
    return checkMethod_ == CM_SUM16 || checkMethod_ == CM_CRC16 ? static_cast<CHECK_METHOD>(checkMethod_)
                                                                : CM_NONE;
}

int TTransferData::announcedCheckBytes(const unsigned char* frame) const {
    return announcedCheck(frame) == CM_NONE ? 0 : 2;
}

// A count of -1 means the received size is unknown; open data then gives 0. The result can be
// negative, as a length field of 1 with a CRC gives -1, so CheckBuffer rejects it and ExtraktData
// clamps it.
int TTransferData::dataLength(unsigned char* frame, int count) {
    const int checkBytes = announcedCheckBytes(frame);
    switch (dataMethod_) {
    case DM_LENGTH_FIELD: {
        const int at = (idMethod_ == IDM_STARTBYTE ? 1 : 0) + (blockTypeMethod_ == BT_BLOCKTYPE ? 1 : 0) +
                       (counterMethod_ == FC_COUNTER ? 2 : 0);
        return (frame[at] | (frame[at + 1] << 8)) - checkBytes;
    }
    case DM_OPEN:
        return count < 0 ? 0 : count - headerLength_ - checkBytes;
    default: {
        const bool longFrame = (count < 0 || count > 1) && (frame[1] & 0x80);
        return (longFrame ? longLength_ : shortLength_) - checkBytes;
    }
    }
}

int TTransferData::GetHeaderPosition(unsigned char* frame, int* checkPosition) {
    if (!frame)
        return 0;
    const int length = dataLength(frame, -1);
    if (checkPosition)
        *checkPosition = announcedCheckBytes(frame) ? headerLength_ + length : -1;
    return length;
}

bool TTransferData::CheckBuffer(unsigned char* frame, int count) {
    if (checkMethod_ == CM_NONE || checkMethod_ == CM_UNCHECKED)
        return true;
    // At least one byte is required even without a header, because announcedCheck may read the
    // first.
    if (!frame || count < std::max(headerLength_, 1))
        return false;
    const CHECK_METHOD check = announcedCheck(frame);
    const int checkBytes = check == CM_NONE ? 0 : 2;
    const int length = dataLength(frame, count);
    // The match must be exact: 307 - (5 + 2) = 300. It also guarantees that both check bytes read
    // below were received.
    if (length < 0 || count - (headerLength_ + checkBytes) != length)
        return false;
    if (check == CM_NONE)
        return true;
    const unsigned char* data = frame + headerLength_;
    const unsigned short stored = static_cast<unsigned short>(data[length] | (data[length + 1] << 8));
    return calcCheck(check, frame + headerLength_, length) == stored;
}

int TTransferData::ExtraktData(unsigned char* frame, int count) {
    if (!frame || count <= 0 || count < headerLength_)
        return 0;
    // The clamp keeps the move within the received bytes, whatever length the frame claims.
    const int length = std::clamp(dataLength(frame, count), 0, count - headerLength_);
    std::memmove(frame, frame + headerLength_, static_cast<std::size_t>(length));
    return length;
}

int TTransferData::CalcTestItem(unsigned char* buffer, int count) {
    // Drawn as int because the standard distribution is not defined for character types.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; buffer && i < count; ++i)
        buffer[i] = static_cast<unsigned char>(byte(random_));
    return 0;
}

// Duplicates are stored again, and ClearID removes the first match only.
int TTransferData::AddID(unsigned char id) {
    if (idCount_ >= kMaxIds)
        return -1;
    ids_[idCount_++] = id;
    return 0;
}

int TTransferData::ClearID(unsigned char id) {
    const int index = SearchForID(id);
    if (index < 0)
        return -1;
    // Closes the gap and keeps the order, so later entries move down one index.
    std::memmove(ids_ + index, ids_ + index + 1, static_cast<std::size_t>(idCount_ - index - 1));
    --idCount_;
    return 0;
}

unsigned char TTransferData::GetID(int index) {
    return index >= 0 && index < idCount_ ? ids_[index] : 0xFF;
}

void TTransferData::ClearIDList() {
    idCount_ = 0;
}

int TTransferData::SearchForID(unsigned char id) {
    for (int i = 0; i < idCount_; ++i)
        if (ids_[i] == id)
            return i;
    return -1;
}

int TTransferData::GetMinDataLen() {
    return headerLength_;
}

// A momentary view only; to take the lock use bTryTransdataLock, which tests and sets in one step.
bool TTransferData::GetTransdataLock() {
    return transferLock_.load();
}

void TTransferData::SetTransdataLock() {
    transferLock_ = true;
}

void TTransferData::ClrTransdataLock() {
    transferLock_ = false;
}
