#include "archive/tar_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace kalmira {

// The GNU.sparse.* records, as text: they are read as a map only for a file member, and damage
// to them fails that member rather than the archive.
struct PaxSparse {
  std::optional<std::string> name;       // the file's real name (0.1, 1.0)
  std::optional<std::string> size;       // its real size (0.0, 0.1)
  std::optional<std::string> real_size;  // its real size (1.0)
  std::optional<std::string> count;      // number of runs (0.0, 0.1)
  std::optional<std::string> major, minor;
  std::optional<std::string> map;  // "offset,length,..." (0.1)
  // 0.0: repeated offset and length records, in record order; true marks an offset.
  std::vector<std::pair<bool, std::string>> pairs;

  bool any() const { return size || real_size || count || major || minor || map || !pairs.empty(); }
};

namespace {

constexpr std::size_t kPieceLimit = std::numeric_limits<std::size_t>::max();

constexpr std::size_t kMaxSparseRuns = TarReader::kExtensionLimit / sizeof(SparseRun);

// The keys of a pax record set that matter here; the first record of a key counts, except for
// the repeated records of a sparse 0.0 map.
struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::string> linkpath;
  std::optional<std::uint64_t> size;
  PaxSparse sparse;
};

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto next = static_cast<std::uint64_t>(digit - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - next) / 10) return std::nullopt;
    value = value * 10 + next;
  }
  return value;
}

// Records are "<length> <key>=<value>\n", the length counting the whole record.
Result<PaxValues> parse_pax(std::string_view records) {
  PaxValues values;
  bool seen_path = false, seen_linkpath = false, seen_size = false;
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) return fail("malformed pax extension");
    const auto length = decimal(records.substr(0, space));
    if (!length || *length > records.size() || *length < space + 3 || records[*length - 1] != '\n') {
      return fail("malformed pax extension");
    }
    const std::string_view record = records.substr(space + 1, *length - space - 2);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return fail("malformed pax extension");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path" && !seen_path) {
      seen_path = true;
      values.path = std::string(value);
    } else if (key == "linkpath" && !seen_linkpath) {
      seen_linkpath = true;
      values.linkpath = std::string(value);
    } else if (key == "size" && !seen_size) {
      seen_size = true;
      values.size = decimal(value);  // a size that is not a number leaves the header's
    } else if (key.starts_with("GNU.sparse.")) {
      PaxSparse& sparse = values.sparse;
      const std::string_view field = key.substr(11);
      auto first = [&](std::optional<std::string>& slot) {
        if (!slot) slot = std::string(value);
      };
      if (field == "offset" || field == "numbytes") {
        sparse.pairs.emplace_back(field == "offset", std::string(value));
      } else if (field == "name") {
        first(sparse.name);
      } else if (field == "size") {
        first(sparse.size);
      } else if (field == "realsize") {
        first(sparse.real_size);
      } else if (field == "numblocks") {
        first(sparse.count);
      } else if (field == "major") {
        first(sparse.major);
      } else if (field == "minor") {
        first(sparse.minor);
      } else if (field == "map") {
        first(sparse.map);
      }
    }
    records.remove_prefix(*length);
  }
  return values;
}

// The numbers of a sparse 0.0 or 0.1 map (offset, length, offset, length, ...); nullopt when they
// cannot be read.
Result<std::optional<std::vector<std::uint64_t>>> pax_map_numbers(const PaxSparse& sparse) {
  std::vector<std::uint64_t> numbers;
  auto add = [&](std::string_view text) -> Result<bool> {
    const auto number = decimal(text);
    if (!number) return false;
    if (numbers.size() >= 2 * kMaxSparseRuns) return fail(tar_text::kLimitExceeded);
    numbers.push_back(*number);
    return true;
  };
  if (sparse.map) {
    if (!sparse.pairs.empty()) return std::nullopt;  // two maps for one file
    std::string_view text = *sparse.map;
    while (!text.empty()) {
      const auto comma = text.find(',');
      auto added = add(text.substr(0, comma));
      if (!added) return fail(added.error());
      if (!*added) return std::nullopt;
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
      if (text.empty()) return std::nullopt;  // a trailing comma
    }
    return numbers;
  }
  for (const auto& [is_offset, text] : sparse.pairs) {
    if (is_offset != (numbers.size() % 2 == 0)) return std::nullopt;  // a length without its offset, or the reverse
    auto added = add(text);
    if (!added) return fail(added.error());
    if (!*added) return std::nullopt;
  }
  return numbers;
}

// Checks a pax sparse map against the file's real size and the data stored for it, and keeps its
// runs in the member. False when the map cannot be used: runs out of order or overlapping, a run
// past the real size, or runs that do not add up to the stored data.
bool take_pax_map(std::span<const std::uint64_t> numbers, std::uint64_t real_size, std::uint64_t stored,
                  const std::optional<std::uint64_t>& count, TarMember& member) {
  if (numbers.size() % 2 != 0 || (count && *count != numbers.size() / 2)) return false;
  std::uint64_t end = 0, listed = 0;
  std::vector<SparseRun> runs;
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    const std::uint64_t offset = numbers[i], length = numbers[i + 1];
    if (offset < end || length > real_size || offset > real_size - length) return false;
    end = offset + length;
    listed += length;  // at most `end`, so it cannot overflow
    if (length > 0) runs.push_back({offset, length});
  }
  if (listed != stored) return false;
  member.sparse = true;
  member.runs = std::move(runs);
  member.real_size = real_size;
  return true;
}

// A GNU long name or long link name without its closing zero byte.
std::string without_final_zero(std::string text) {
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The kind of member a header's type flag stands for; unknown types are files.
TarMember::Kind member_kind(char type) {
  switch (type) {
    case tar_type::kFolder:
      return TarMember::Kind::folder;
    case tar_type::kSymlink:
      return TarMember::Kind::symlink;
    case tar_type::kHardLink:
      return TarMember::Kind::hard_link;
    case tar_type::kPaxGlobal:
    case tar_type::kPaxLocal:
    case tar_type::kGnuLongName:
    case tar_type::kGnuLongLink:
    case tar_type::kGnuVolumeLabel:
      return TarMember::Kind::nothing;
    default:
      return TarMember::Kind::file;
  }
}

// The member a header describes, named by the extensions that came before it.
TarMember describe_member(const TarHeader& header, const TarBlock& block, std::optional<std::string>& long_name,
                          std::optional<std::string>& long_link, PaxValues& pax) {
  TarMember member;
  member.header = block;
  // GNU tar names a sparse file in pax form by GNU.sparse.name; its header and path record then
  // hold a placeholder (".../GNUSparseFile.<n>/...").
  if (long_name) {
    member.name = std::move(*long_name);
  } else if (pax.sparse.name) {
    member.name = std::move(*pax.sparse.name);
  } else if (pax.path) {
    member.name = std::move(*pax.path);
  } else {
    member.name = header.path_bytes();
  }
  if (long_link) {
    member.link = std::move(*long_link);
  } else if (pax.linkpath) {
    member.link = std::move(*pax.linkpath);
  } else if (auto recorded = header.link_bytes(); !recorded.empty()) {
    member.link = std::move(recorded);
  }
  member.header_name = header.path_bytes();
  if (auto mode = header.mode()) member.mode = *mode;
  if (auto mtime = header.mtime()) member.mtime = *mtime;
  member.kind = member_kind(header.type());
  return member;
}

}  // namespace

Result<DataPiece> TarReader::take(std::size_t limit) {
  auto piece = input_.next(limit);
  if (!piece) return fail(piece.error());
  position_ += piece->bytes.size();
  return piece;
}

Result<std::size_t> TarReader::read_block(TarBlock& block) {
  std::size_t filled = 0;
  while (filled < block.size()) {
    auto piece = take(block.size() - filled);
    if (!piece) return fail(piece.error());
    if (piece->bytes.empty()) break;
    std::memcpy(block.data() + filled, piece->bytes.data(), piece->bytes.size());
    filled += piece->bytes.size();
  }
  return filled;
}

Status TarReader::skip(std::uint64_t count) {
  while (count > 0) {
    auto piece = take(static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceLimit)));
    if (!piece) return fail(piece.error());
    if (piece->bytes.empty()) return fail(tar_text::kSkipEof);
    count -= piece->bytes.size();
  }
  return {};
}

Status TarReader::skip_rest() {
  const std::uint64_t rest = data_left_ + padding_left_;
  data_left_ = padding_left_ = 0;
  return skip(rest);
}

Result<std::string> TarReader::read_extension(std::uint64_t size) {
  if (size > kExtensionLimit) return fail(tar_text::kLimitExceeded);
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  while (data.size() < size) {
    auto piece = take(static_cast<std::size_t>(size) - data.size());
    if (!piece) return fail(piece.error());
    if (piece->bytes.empty()) return fail(tar_text::kSkipEof);
    data.append(reinterpret_cast<const char*>(piece->bytes.data()), piece->bytes.size());
  }
  data_left_ = 0;
  if (auto skipped = skip_rest(); !skipped) return fail(skipped.error());
  return data;
}

Result<std::optional<TarReader::RawHeader>> TarReader::read_header(const std::optional<std::uint64_t>& pax_size) {
  RawHeader raw;
  auto filled = read_block(raw.block);
  if (!filled) return fail(filled.error());
  if (*filled == 0) return std::nullopt;
  if (*filled < kTarBlockSize) return fail("failed to read entire block");
  const TarHeader header(raw.block);
  if (header.all_zero()) return std::nullopt;
  if (auto checked = header.verify_checksum(); !checked) return fail(checked.error());
  auto size = header.size();
  if (!size) return fail(size.error());
  raw.size = *size;
  const char type = header.type();
  const bool extension =
      (header.is_gnu() || header.is_ustar()) &&
      (type == tar_type::kGnuLongName || type == tar_type::kGnuLongLink || type == tar_type::kPaxLocal);
  // A pax size describes the member, never the extension headers in front of it.
  if (pax_size && !extension) raw.size = *pax_size;
  if (raw.size > std::numeric_limits<std::uint64_t>::max() - 511) return fail("size overflow");
  const std::uint64_t rounded = (raw.size + 511) & ~std::uint64_t{511};
  if (position_ > std::numeric_limits<std::uint64_t>::max() - rounded) return fail("size overflow");
  data_left_ = raw.size;
  padding_left_ = rounded - raw.size;
  return raw;
}

Status TarReader::read_sparse_map(const TarHeader& header, std::uint64_t size, TarMember& member) {
  if (!header.is_gnu()) return fail("sparse entry type listed but not GNU header");
  std::uint64_t current = 0;
  std::uint64_t remaining = size;
  auto add = [&](SparseDescriptor descriptor) -> Status {
    if (descriptor.empty()) return {};
    auto offset = descriptor.offset();
    if (!offset) return fail(offset.error());
    auto length = descriptor.length();
    if (!length) return fail(length.error());
    if (*length != 0 && (size - remaining) % 512 != 0) {
      return fail("previous block in sparse file was not aligned to 512-byte boundary");
    }
    if (*offset < current) return fail("out of order or overlapping sparse blocks");
    if (*offset > std::numeric_limits<std::uint64_t>::max() - *length) {
      return fail("more bytes listed in sparse file than u64 can hold");
    }
    current = *offset + *length;
    if (*length > remaining) return fail("sparse file consumed more data than the header listed");
    remaining -= *length;
    if (*length > 0) {
      if ((member.runs.size() + 1) * sizeof(SparseRun) > kExtensionLimit) return fail(tar_text::kLimitExceeded);
      member.runs.push_back({*offset, *length});
    }
    return {};
  };

  const auto descriptors = header.gnu_sparse_descriptors();
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto added = add({descriptors.subspan(i * 24, 24)}); !added) return added;
  }
  bool extended = header.gnu_is_extended();
  while (extended) {
    TarBlock block;
    auto filled = read_block(block);
    if (!filled) return fail(filled.error());
    if (*filled == 0) return fail("failed to read extension");
    if (*filled < kTarBlockSize) return fail("failed to read entire block");
    const std::span<const std::byte> bytes(block);
    for (std::size_t i = 0; i < 21; ++i) {
      if (auto added = add({bytes.subspan(i * 24, 24)}); !added) return added;
    }
    extended = block[504] == std::byte{1};
  }
  auto real_size = header.real_size();
  if (!real_size) return fail(real_size.error());
  if (current != *real_size) return fail("mismatch in sparse file chunks and size in header");
  if (remaining > 0) return fail("mismatch in sparse file chunks and entry size in header");
  member.sparse = true;
  member.real_size = current;
  return {};
}

Result<std::optional<std::vector<std::uint64_t>>> TarReader::read_sparse_lines() {
  std::vector<std::uint64_t> numbers;
  std::optional<std::uint64_t> count;
  std::string line;
  std::uint64_t text_size = 0;
  while (!count || numbers.size() < 2 * *count) {
    if (data_left_ == 0) return std::nullopt;  // the member's data ends inside the map
    if (text_size >= kExtensionLimit) return fail(tar_text::kLimitExceeded);
    // A block at a time: the map is padded to a whole block, and the runs' data starts after it.
    TarBlock block;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kTarBlockSize, data_left_));
    for (std::size_t filled = 0; filled < wanted;) {
      auto piece = take(wanted - filled);
      // Damage or an early end inside the member's data fails the member.
      if (!piece || piece->bytes.empty()) return std::nullopt;
      std::memcpy(block.data() + filled, piece->bytes.data(), piece->bytes.size());
      filled += piece->bytes.size();
      data_left_ -= piece->bytes.size();
    }
    text_size += wanted;
    for (std::size_t i = 0; i < wanted && (!count || numbers.size() < 2 * *count); ++i) {
      const auto c = static_cast<char>(block[i]);
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      const auto number = decimal(line);
      line.clear();
      if (!number) return std::nullopt;
      if (count) {
        numbers.push_back(*number);
      } else {
        if (*number > kMaxSparseRuns) return fail(tar_text::kLimitExceeded);
        count = *number;
      }
    }
  }
  return numbers;
}

Status TarReader::read_pax_sparse(const PaxSparse& sparse, TarMember& member) {
  const auto real_size = decimal(sparse.real_size ? *sparse.real_size : sparse.size.value_or(""));
  std::optional<std::uint64_t> count;
  bool usable = real_size.has_value();
  if (sparse.count) {
    count = decimal(*sparse.count);
    usable = usable && count.has_value();
  }
  Result<std::optional<std::vector<std::uint64_t>>> numbers = std::nullopt;
  if (sparse.major || sparse.minor) {
    // 1.0 keeps the map at the start of the data; other versions are unknown.
    if (sparse.major == "1" && sparse.minor == "0") numbers = read_sparse_lines();
  } else {
    numbers = pax_map_numbers(sparse);
  }
  if (!numbers) return fail(numbers.error());
  usable = usable && numbers->has_value() && take_pax_map(**numbers, *real_size, data_left_, count, member);
  member.unusable_map = !usable;
  return {};
}

Result<std::optional<TarMember>> TarReader::read_member() {
  std::optional<std::string> long_name, long_link, pax_records;
  PaxValues pax;
  for (int headers = 1;; ++headers) {
    auto raw = read_header(pax.size);
    if (!raw) return fail(raw.error());
    if (!*raw) {
      if (headers > 1) return fail("members found describing a future member but no future member found");
      done_ = true;
      return std::nullopt;
    }
    const TarHeader header((*raw)->block);
    const bool recognised = header.is_gnu() || header.is_ustar();
    const char type = header.type();
    if (recognised && (type == tar_type::kGnuLongName || type == tar_type::kGnuLongLink)) {
      auto& slot = type == tar_type::kGnuLongName ? long_name : long_link;
      if (slot) return fail("two long name entries describing the same member");
      auto data = read_extension((*raw)->size);
      if (!data) return fail(data.error());
      slot = without_final_zero(std::move(*data));
      continue;
    }
    if (recognised && type == tar_type::kPaxLocal) {
      if (pax_records) return fail("two pax extensions entries describing the same member");
      auto data = read_extension((*raw)->size);
      if (!data) return fail(data.error());
      auto values = parse_pax(*data);
      if (!values) return fail(values.error());
      pax_records = std::move(*data);
      pax = std::move(*values);
      continue;
    }

    TarMember member = describe_member(header, (*raw)->block, long_name, long_link, pax);
    // No data follows a link, whatever the size field says, with one exception: in pax form (the
    // member has its own pax header) a hard link may carry data, which is then passed over.
    if (member.kind == TarMember::Kind::symlink || (member.kind == TarMember::Kind::hard_link && !pax_records)) {
      data_left_ = padding_left_ = 0;
    }
    if (type == tar_type::kGnuSparse) {
      if (auto mapped = read_sparse_map(header, (*raw)->size, member); !mapped) return fail(mapped.error());
    }
    // Old-style archives mark folders only by a trailing "/"; so do GNU incremental dumps, whose
    // folder entries (type 'D') hold a listing that is not written.
    if (member.kind == TarMember::Kind::file && !header.is_ustar() && member.name.ends_with('/')) {
      member.kind = TarMember::Kind::folder;
    }
    if (member.kind == TarMember::Kind::file && type != tar_type::kGnuSparse && pax.sparse.any()) {
      if (auto mapped = read_pax_sparse(pax.sparse, member); !mapped) return fail(mapped.error());
    }
    // What is left of the member's data after any map in it; a member whose map cannot be used
    // hands on nothing.
    if (member.kind == TarMember::Kind::file && !member.unusable_map) member.data_size = data_left_;
    return member;
  }
}

Result<std::optional<TarMember>> TarReader::next_member() {
  for (;;) {
    if (done_) return std::nullopt;
    if (auto skipped = skip_rest(); !skipped) return fail(skipped.error());
    auto member = read_member();
    if (!member || !*member || (*member)->kind != TarMember::Kind::nothing) return member;
  }
}

Result<DataPiece> TarReader::next_data() {
  if (data_left_ == 0) return DataPiece{};
  auto piece = take(static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, kPieceLimit)));
  if (!piece) return fail(piece.error());
  if (piece->bytes.empty()) return fail(tar_text::kSkipEof);
  data_left_ -= piece->bytes.size();
  return piece;
}

}  // namespace kalmira
