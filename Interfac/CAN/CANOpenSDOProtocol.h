#pragma once
// The SDO protocol of CiA 301 as bytes on the wire: command specifiers, command bytes, flags and
// abort codes, shared by the SDO client, the simulated SDO server and their tests.
//
// Frame layout: byte 0 the command, bytes 1 and 2 the object index (low byte first), byte 3 the
// subindex, bytes 4 to 7 data or size (little-endian). Segment frames: byte 0 the command,
// bytes 1 to 7 up to seven data bytes.
#include <cstdint>

namespace sdo {

// Command specifier: bits 5 to 7 of the command byte.
constexpr int commandSpecifier(std::uint8_t command) {
    return (command >> 5) & 7;
}

// Client command specifiers (requests on 0x600 + node).
constexpr int kCcsDownloadSegment = 0;
constexpr int kCcsInitiateDownload = 1;
constexpr int kCcsInitiateUpload = 2;
constexpr int kCcsUploadSegment = 3;
// Server command specifiers (answers on 0x580 + node).
constexpr int kScsUploadSegment = 0;
constexpr int kScsDownloadSegment = 1;
constexpr int kScsInitiateUpload = 2;
constexpr int kScsInitiateDownload = 3;
// Abort, sent by either side.
constexpr int kCsAbort = 4;

// Flags of the command byte.
constexpr std::uint8_t kSizeIndicated = 0x01; // initiate: size given (expedited: byte count n valid)
constexpr std::uint8_t kExpedited = 0x02;     // initiate: data in bytes 4 to 7
constexpr std::uint8_t kLastSegment = 0x01;   // segment: no more segments follow
constexpr std::uint8_t kToggle = 0x10;        // segment: alternates from 0 with every segment

// Bytes without data: initiate frames in bits 2 and 3 (of 4), segments in bits 1 to 3 (of 7).
constexpr int kInitiateUnusedShift = 2;
constexpr std::uint8_t kInitiateUnusedMask = 0x03;
constexpr int kSegmentUnusedShift = 1;
constexpr std::uint8_t kSegmentUnusedMask = 0x07;
constexpr int kSegmentDataBytes = 7;
constexpr int kExpeditedDataBytes = 4;

// Command bytes.
constexpr std::uint8_t kInitiateUploadRequest = 0x40;
constexpr std::uint8_t kUploadSegmentRequest = 0x60;
constexpr std::uint8_t kDownloadExpedited1 = 0x2F;
constexpr std::uint8_t kDownloadExpedited2 = 0x2B;
constexpr std::uint8_t kDownloadExpedited4 = 0x23;
constexpr std::uint8_t kDownloadSegmented = 0x21; // size in bytes 4 to 7
constexpr std::uint8_t kInitiateDownloadResponse = 0x60;
constexpr std::uint8_t kUploadSegmentedResponse = 0x41; // size in bytes 4 to 7
constexpr std::uint8_t kAbort = 0x80;

// Abort codes.
constexpr std::uint32_t kAbortToggle = 0x05030000;   // toggle bit not alternated
constexpr std::uint32_t kAbortTimeout = 0x05040000;  // SDO protocol timed out
constexpr std::uint32_t kAbortCommand = 0x05040001;  // command specifier not valid or unknown
constexpr std::uint32_t kAbortNoObject = 0x06020000; // object does not exist
constexpr std::uint32_t kAbortLength = 0x06070010;   // length of service parameter does not match

} // namespace sdo
