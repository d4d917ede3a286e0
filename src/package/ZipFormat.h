#pragma once

// The records and fields of the ZIP format (APPNOTE.TXT) that the writer and the directory
// reader share.

#include <cstddef>
#include <cstdint>

namespace wk::zip {

inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kMax16 = 0xFFFFu;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

// Fixed parts of the records, before their names, extra fields and comments.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndSize = 56;

inline constexpr std::uint32_t kVersionPlain = 20;    // deflate, folders
inline constexpr std::uint32_t kVersionZip64 = 45;    // Zip64 fields
inline constexpr std::uint32_t kMadeOnUnix = 3u << 8; // the external attributes carry Unix permissions

inline constexpr std::uint32_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint32_t kFlagDataDescriptor = 1u << 3; // CRC and sizes follow the data
inline constexpr std::uint32_t kFlagUtf8Names = 1u << 11;

inline constexpr std::uint32_t kMethodStored = 0;
inline constexpr std::uint32_t kMethodDeflate = 8;

inline constexpr std::uint32_t kZip64ExtraId = 0x0001;
inline constexpr std::uint32_t kUnixTimeExtraId = 0x5455;    // extended timestamp, seconds in UTC
inline constexpr std::uint32_t kUnicodePathExtraId = 0x7075; // the name in UTF-8 beside a legacy one
inline constexpr std::uint32_t kDosFolderAttribute = 0x10;

} // namespace wk::zip
