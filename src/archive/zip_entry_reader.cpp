#include "archive/zip_entry_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/deflate64.hpp"
#include "archive/zip_directory.hpp"
#include "platform/os_error.hpp"
#include "platform/retry.hpp"

namespace kalmira {

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDeflate64 = 9;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstandard = 93;
constexpr std::uint16_t kXz = 95;
constexpr std::uint16_t kPpmd = 98;
constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;
constexpr std::size_t kInputChunk = 65536;
// What an LZMA or XZ entry may make liblzma take: the dictionary its header claims sets it, and
// 7-Zip's highest level uses 64 MiB.
constexpr std::uint64_t kLzmaMemoryLimit = 128 << 20;

const char* method_name(std::uint16_t method) {
  switch (method) {
    case kDeflate64:
      return "Deflate64";
    case kBzip2:
      return "bzip2";
    case kLzma:
      return "LZMA";
    case kZstandard:
      return "Zstandard";
    case kXz:
      return "XZ";
    case kPpmd:
      return "PPMd";
    default:
      return "compressed";
  }
}

// Damaged compressed data: deflate keeps the decompressor's own text, the others name their method.
std::string corrupt(std::uint16_t method) {
  if (method == kDeflate) return "corrupt deflate stream";
  return zip_text::invalid(std::string("corrupt ") + method_name(method) + " data");
}

std::string truncated(std::uint16_t method) {
  return zip_text::invalid(std::string("truncated ") + method_name(method) + " data");
}

std::string wrong_size() { return zip_text::invalid(zip_text::kWrongSize); }

// The entry's compressed bytes, read from the package as the decoder asks for them.
class CompressedInput {
 public:
  CompressedInput(int file, std::uint64_t offset, std::uint64_t size) : file_(file), position_(offset), left_(size) {}

  bool at_end() const { return left_ == 0; }

  // Reads up to out.size() bytes; 0 only at the end.
  Result<std::size_t> read_into(std::span<std::byte> out) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
    if (wanted == 0) return 0;
    const ssize_t count =
        retry_on_interrupt([&] { return ::pread(file_, out.data(), wanted, static_cast<off_t>(position_)); });
    if (count < 0) return fail_errno();
    // The directory put the data inside the file; a shorter file now was cut while we read.
    if (count == 0) return fail(zip_text::invalid("entry data lies outside the file"));
    position_ += static_cast<std::uint64_t>(count);
    left_ -= static_cast<std::uint64_t>(count);
    return static_cast<std::size_t>(count);
  }

  // The next chunk, in a buffer of its own; empty only at the end.
  Result<std::span<const std::byte>> next() {
    if (buffer_.empty()) buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, left_)));
    auto count = read_into(buffer_);
    if (!count) return fail(count.error());
    return std::span<const std::byte>(buffer_.data(), *count);
  }

 private:
  int file_;
  std::uint64_t position_;
  std::uint64_t left_;
  std::vector<std::byte> buffer_;
};

class StoredReader final : public ZipEntryReader {
 public:
  explicit StoredReader(CompressedInput input) : input_(std::move(input)) {}
  Result<std::size_t> read(std::span<std::byte> out) override { return input_.read_into(out); }

 private:
  CompressedInput input_;
};

// Our own decoder takes Deflate64, which no library we load knows.
class Deflate64Reader final : public ZipEntryReader {
 public:
  explicit Deflate64Reader(CompressedInput input) : input_(std::move(input)) {}

  Result<std::size_t> read(std::span<std::byte> out) override {
    std::size_t produced = 0;
    while (!finished_ && produced < out.size()) {
      if (pending_.empty() && !input_.at_end()) {
        auto chunk = input_.next();
        if (!chunk) return fail(chunk.error());
        pending_ = *chunk;
      }
      auto step = decoder_.decode(pending_, out.subspan(produced));
      if (!step) return fail(zip_text::invalid(step.error()));
      pending_ = pending_.subspan(step->consumed);
      produced += step->produced;
      finished_ = step->finished;
      // The decoder takes all the input it is given, so a step without progress means that the
      // entry's data ended before the stream did.
      if (!finished_ && step->consumed == 0 && step->produced == 0) return fail(truncated(kDeflate64));
    }
    return produced;
  }

 private:
  CompressedInput input_;
  Deflate64Decoder decoder_;
  std::span<const std::byte> pending_;
  bool finished_ = false;
};

// libarchive decodes deflate, bzip2, Zstandard and PPMd. It is handed one entry at a time, as a
// stream of a local header written here (only the method, CRC-32 and sizes, taken from the central
// directory) followed by the entry's compressed bytes, so that it never sees names, modes or links.
class LibarchiveReader final : public ZipEntryReader {
 public:
  LibarchiveReader(const LibarchiveApi& api, CompressedInput input, const ZipEntryData& entry)
      : api_(api),
        input_(std::move(input)),
        method_(entry.method),
        reader_(api.archive_read_new(), api.archive_read_free) {
    write_local_header(entry);
  }

  Status open() {
    if (!reader_) return fail(os_error_text(ENOMEM));
    api_.archive_read_support_format_zip_streamable(reader_.get());
    if (api_.archive_read_open2(reader_.get(), this, nullptr, feed, nullptr, nullptr) != ARCHIVE_OK) {
      return fail(failure_text());
    }
    struct archive_entry* entry = nullptr;
    if (api_.archive_read_next_header(reader_.get(), &entry) < ARCHIVE_WARN) return fail(failure_text());
    return {};
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    const la_ssize_t count = api_.archive_read_data(reader_.get(), out.data(), out.size());
    if (count < 0) return fail(failure_text());
    return static_cast<std::size_t>(count);
  }

 private:
  static void put16(std::vector<unsigned char>& out, std::uint16_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
  }
  static void put32(std::vector<unsigned char>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16));
  }
  static void put64(std::vector<unsigned char>& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
  }

  void write_local_header(const ZipEntryData& entry) {
    const bool wide = entry.compressed_size >= 0xFFFFFFFF || entry.size >= 0xFFFFFFFF;
    put32(header_, 0x04034b50);
    put16(header_, 45);  // version needed: ZIP64
    put16(header_, 0);   // flags: sizes known, nothing encrypted
    put16(header_, entry.method);
    put32(header_, 0);  // time and date
    put32(header_, entry.crc);
    put32(header_, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.compressed_size));
    put32(header_, wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.size));
    put16(header_, 1);              // name length
    put16(header_, wide ? 20 : 0);  // extra length
    header_.push_back('e');
    if (wide) {
      put16(header_, 0x0001);
      put16(header_, 16);
      put64(header_, entry.size);
      put64(header_, entry.compressed_size);
    }
  }

  static la_ssize_t feed(struct archive*, void* data, const void** buffer) {
    auto& self = *static_cast<LibarchiveReader*>(data);
    if (!self.header_sent_) {
      self.header_sent_ = true;
      *buffer = self.header_.data();
      return static_cast<la_ssize_t>(self.header_.size());
    }
    auto chunk = self.input_.next();
    if (!chunk) {
      self.input_failure_ = chunk.error();
      return -1;
    }
    *buffer = chunk->data();
    return static_cast<la_ssize_t>(chunk->size());
  }

  std::string failure_text() const {
    if (!input_failure_.empty()) return input_failure_;
    if (api_.archive_errno(reader_.get()) == ENOMEM) return os_error_text(ENOMEM);
    const char* reason = api_.archive_error_string(reader_.get());
    const std::string_view text = reason != nullptr ? reason : "";
    if (text.starts_with("ZIP bad CRC")) return "Invalid checksum";
    if (text.find("wrong size") != std::string_view::npos) return wrong_size();
    return corrupt(method_);
  }

  const LibarchiveApi& api_;
  CompressedInput input_;
  std::uint16_t method_;
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader_;
  std::vector<unsigned char> header_;
  bool header_sent_ = false;
  std::string input_failure_;
};

// liblzma decodes LZMA and XZ.
class LzmaReader final : public ZipEntryReader {
 public:
  LzmaReader(const LzmaApi& api, CompressedInput input, std::uint16_t method)
      : api_(api), input_(std::move(input)), method_(method) {}
  ~LzmaReader() override { api_.lzma_end(&stream_); }
  LzmaReader(const LzmaReader&) = delete;
  LzmaReader& operator=(const LzmaReader&) = delete;

  Status open(const ZipEntryData& entry) {
    if (method_ == kXz) return started(api_.lzma_stream_decoder(&stream_, kLzmaMemoryLimit, LZMA_CONCATENATED));
    if (auto started_alone = started(api_.lzma_alone_decoder(&stream_, kLzmaMemoryLimit)); !started_alone)
      return started_alone;
    // ZIP keeps LZMA as a version (2 bytes), the size of the properties (2 bytes, always 5) and the
    // properties. The decoder takes the older .lzma header instead: the properties, then the
    // uncompressed size, or all ones when an end marker closes the data.
    auto first = input_.next();
    if (!first) return fail(first.error());
    const std::span<const std::byte> chunk = *first;
    if (chunk.size() < 9) return fail(truncated(method_));
    if (std::to_integer<int>(chunk[2]) != 5 || std::to_integer<int>(chunk[3]) != 0) return fail(corrupt(method_));
    const std::uint64_t size = (entry.flags & kFlagLzmaEndMarker) != 0 ? UINT64_MAX : entry.size;
    start_.resize(13);
    std::memcpy(start_.data(), chunk.data() + 4, 5);
    for (int i = 0; i < 8; ++i) start_[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    // The decoder reads the header only together with data, so the two go in as one.
    const auto rest = chunk.subspan(9);
    start_.insert(start_.end(), reinterpret_cast<const std::uint8_t*>(rest.data()),
                  reinterpret_cast<const std::uint8_t*>(rest.data()) + rest.size());
    stream_.next_in = start_.data();
    stream_.avail_in = start_.size();
    return {};
  }

  Result<std::size_t> read(std::span<std::byte> out) override {
    if (finished_ || out.empty()) return 0;
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream_.avail_out = out.size();
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !input_.at_end()) {
        auto chunk = input_.next();
        if (!chunk) return fail(chunk.error());
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(chunk->data());
        stream_.avail_in = chunk->size();
      }
      const bool last_input = input_.at_end();
      const std::size_t in_before = stream_.avail_in;
      const std::size_t out_before = stream_.avail_out;
      const lzma_ret result = api_.lzma_code(&stream_, last_input ? LZMA_FINISH : LZMA_RUN);
      if (result == LZMA_STREAM_END) {
        finished_ = true;
        break;
      }
      if (result != LZMA_OK) return fail(failure_text(result));
      if (last_input && stream_.avail_in == in_before && stream_.avail_out == out_before)
        return fail(truncated(method_));
    }
    return out.size() - stream_.avail_out;
  }

 private:
  Status started(lzma_ret result) {
    if (result != LZMA_OK) return fail(failure_text(result));
    return {};
  }

  std::string failure_text(lzma_ret result) const {
    switch (result) {
      case LZMA_MEM_ERROR:
        return os_error_text(ENOMEM);
      case LZMA_MEMLIMIT_ERROR:
        return zip_text::unsupported(std::string(method_name(method_)) + " data needs more than " +
                                     std::to_string(kLzmaMemoryLimit >> 20) + " MiB of memory");
      case LZMA_BUF_ERROR:
        return truncated(method_);
      default:
        return corrupt(method_);
    }
  }

  const LzmaApi& api_;
  CompressedInput input_;
  std::uint16_t method_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> start_;
  bool finished_ = false;
};

}  // namespace

bool zip_method_supported(std::uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstandard:
    case kXz:
    case kPpmd:
      return true;
    default:
      return false;
  }
}

Result<const LibarchiveApi*> ZipDecoderLibraries::libarchive() {
  if (!libarchive_) {
    auto loaded = load_libarchive();
    if (!loaded) return fail(loaded.error());
    libarchive_ = *loaded;
  }
  return &*libarchive_;
}

Result<const LzmaApi*> ZipDecoderLibraries::lzma() {
  if (!lzma_) {
    auto loaded = load_lzma();
    if (!loaded) return fail(loaded.error());
    lzma_ = *loaded;
  }
  return &*lzma_;
}

Result<std::unique_ptr<ZipEntryReader>> open_zip_entry(int file, const ZipEntryData& entry,
                                                       ZipDecoderLibraries& libraries) {
  CompressedInput input(file, entry.offset, entry.compressed_size);
  switch (entry.method) {
    case kStored:
      return std::make_unique<StoredReader>(std::move(input));
    case kDeflate64:
      return std::make_unique<Deflate64Reader>(std::move(input));
    case kLzma:
    case kXz: {
      auto api = libraries.lzma();
      if (!api) return fail(api.error());
      auto reader = std::make_unique<LzmaReader>(**api, std::move(input), entry.method);
      if (auto opened = reader->open(entry); !opened) return fail(opened.error());
      return reader;
    }
    default: {
      auto api = libraries.libarchive();
      if (!api) return fail(api.error());
      auto reader = std::make_unique<LibarchiveReader>(**api, std::move(input), entry);
      if (auto opened = reader->open(); !opened) return fail(opened.error());
      return reader;
    }
  }
}

}  // namespace kalmira
