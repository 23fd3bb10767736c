// Every damaged package fails with its own text. "{rt}" stands for the runtime folder.
#include <gtest/gtest.h>

#include "archive/extract.hpp"
#include "archive_test_support.hpp"
#include "support/test_support.hpp"

namespace kalmira::testing {
namespace {

// One damaged fixture and the error it must produce. With `ends` null, `text` is compared whole
// after `{rt}` is replaced. Otherwise the error is only checked to start with `text` and end with
// `ends`, and no replacement is made.
struct FailureCase {
  const char* fixture;
  const char* text;  // the whole text, or its start when `ends` is set
  const char* ends = nullptr;
};

// Replaces every `{rt}` with the runtime path. Each search starts again from the beginning, and 4
// is the length of `{rt}`. For example, "into `{rt}/blob`" with runtime "/t/settings/JRE-25"
// becomes "into `/t/settings/JRE-25/blob`".
std::string with_runtime(std::string text, const std::string& runtime) {
  for (auto at = text.find("{rt}"); at != std::string::npos; at = text.find("{rt}")) text.replace(at, 4, runtime);
  return text;
}

// Prints only the fixture name, so a failing parameter is reported by its fixture rather than as
// the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.fixture; }

// A single test body shared by all four tables below; each `INSTANTIATE_TEST_SUITE_P` adds one
// group of cases.
class TarFailure : public ::testing::TestWithParam<FailureCase> {};

// Writes the fixture as settings/package.tar.gz, extracts it into settings/JRE-25 and requires a
// failure with the expected text.
TEST_P(TarFailure, GivesItsText) {
  const FailureCase& failure = GetParam();
  TempDir dir;
  // The settings folder must exist before `make_fixture` writes the package into it.
  make_folders(dir / "settings");
  const std::string package = dir / "settings/package.tar.gz";
  const std::string runtime = dir / "settings/JRE-25";
  make_fixture(failure.fixture, package);
  ProgressLog log;
  const auto result = extract_tar_gz(package, runtime, log.callback());
  // A fatal assertion, so `error()` is never read from a successful result.
  ASSERT_FALSE(result) << failure.fixture;
  if (failure.ends == nullptr) {
    EXPECT_EQ(result.error(), with_runtime(failure.text, runtime));
  } else {
    EXPECT_TRUE(result.error().starts_with(failure.text)) << result.error();
    EXPECT_TRUE(result.error().ends_with(failure.ends)) << result.error();
  }
  // No case may leave the success mark, even those that failed after some entries were already
  // unpacked.
  EXPECT_FALSE(exists(runtime + "/success-extracted-mark"));
}

// The gzip header CRC and both trailer fields (CRC and length) all fail with this one message.
constexpr const char* kChecksum = "corrupt gzip stream does not have a matching checksum";

const FailureCase kGzipCases[] = {
    {"not-gzip", "invalid gzip header"},
    {"gzip-bad-method", "invalid gzip header"},
    {"gzip-reserved-flag", "invalid gzip header"},
    {"gzip-name-too-long", "gzip header field too long"},
    {"gzip-comment-too-long", "gzip header field too long"},
    {"gzip-bad-header-crc", kChecksum},
    {"gzip-short-header", "unexpected end of file"},
    {"gzip-short-extra", "unexpected end of file"},
    {"gzip-bad-trailer-crc", kChecksum},
    {"gzip-bad-trailer-length", kChecksum},
    {"gzip-no-trailer", "unexpected end of file"},
    {"gzip-corrupt-start", "corrupt deflate stream"},
    {"gzip-corrupt-in-data", "failed to unpack `jre/blob` into `{rt}/blob`"},
    {"truncated-in-header", "unexpected end of file"},
};
// `fixture_name` gives each instance the name of its fixture.
INSTANTIATE_TEST_SUITE_P(GzipStage, TarFailure, ::testing::ValuesIn(kGzipCases), fixture_name<FailureCase>);

const FailureCase kStructureCases[] = {
    {"tar-bad-checksum", "archive header checksum mismatch"},
    {"tar-size-not-number", "numeric field was not a number: 0000000012x when getting size for jre/a"},
    {"tar-size-not-utf8",
     "numeric field did not have utf-8 text: 00000\xEF\xBF\xBD\xEF\xBF\xBD"
     "12 when getting size for jre/a"},
    {"tar-checksum-not-number", "numeric field was not a number: abc when getting cksum for jre/a"},
    {"tar-size-overflow", "size overflow"},
    {"tar-partial-block", "failed to read entire block"},
    {"tar-short-data-skip", "unexpected EOF during skip"},
    {"tar-short-file-data", "failed to unpack `jre/f` into `{rt}/f`"},
    {"tar-malformed-pax", "malformed pax extension"},
    {"tar-two-pax", "two pax extensions entries describing the same member"},
    {"tar-two-long-names", "two long name entries describing the same member"},
    {"tar-two-long-links", "two long name entries describing the same member"},
    {"tar-dangling-extension", "members found describing a future member but no future member found"},
    {"tar-long-name-2mib", "number of read bytes exceeds limit"},
    {"tar-pax-2mib", "number of read bytes exceeds limit"},
    {"tar-sparse-huge-map", "number of read bytes exceeds limit"},
    {"tar-sparse-not-gnu", "sparse entry type listed but not GNU header"},
    {"tar-sparse-out-of-order", "out of order or overlapping sparse blocks"},
    {"tar-sparse-overlapping", "out of order or overlapping sparse blocks"},
    {"tar-sparse-overflowing", "more bytes listed in sparse file than u64 can hold"},
    {"tar-sparse-too-much-data", "sparse file consumed more data than the header listed"},
    {"tar-sparse-size-mismatch", "mismatch in sparse file chunks and size in header"},
    {"tar-sparse-entry-size-mismatch", "mismatch in sparse file chunks and entry size in header"},
    {"tar-sparse-unaligned", "previous block in sparse file was not aligned to 512-byte boundary"},
    {"tar-sparse-missing-extension", "failed to read extension"},
    {"tar-sparse-bad-real-size", "numeric field was not a number: zz when getting real_size for jre/s"},
    {"tar-sparse-bad-offset", "numeric field was not a number: 99999999999 when getting offset from sparse header"},
};
INSTANTIATE_TEST_SUITE_P(Structure, TarFailure, ::testing::ValuesIn(kStructureCases), fixture_name<FailureCase>);

// A sparse map in pax records or at the start of the data that cannot be used fails its entry;
// the same bound holds as for old GNU sparse maps.
constexpr const char* kSparseFailed = "failed to unpack `jre/s` into `{rt}/s`";
// A pax sparse 1.0 member is stored under a `GNUSparseFile.0/` name but still lands at `{rt}/s`.
// For that format the failure names the stored path.
constexpr const char* kPlaceholderFailed = "failed to unpack `jre/GNUSparseFile.0/s` into `{rt}/s`";

// Most pax sparse map errors fail the entry with an unpack message. Maps or run lists that grow
// too large instead hit the same read limit as the other 2 MiB cases.
const FailureCase kPaxSparseCases[] = {
    {"pax-sparse-0-0-not-number", kSparseFailed},
    {"pax-sparse-0-0-unsorted", kSparseFailed},
    {"pax-sparse-0-0-offset-without-length", kSparseFailed},
    {"pax-sparse-0-1-overlapping", kSparseFailed},
    {"pax-sparse-0-1-odd-map", kSparseFailed},
    {"pax-sparse-0-1-count-mismatch", kSparseFailed},
    {"pax-sparse-0-1-data-mismatch", kSparseFailed},
    {"pax-sparse-0-1-too-many-runs", "number of read bytes exceeds limit"},
    {"pax-sparse-1-0-not-number", kPlaceholderFailed},
    {"pax-sparse-1-0-past-real-size", kPlaceholderFailed},
    {"pax-sparse-1-0-map-2mib", "number of read bytes exceeds limit"},
    {"pax-sparse-1-0-too-many-runs", "number of read bytes exceeds limit"},
    {"pax-sparse-1-0-map-truncated", kPlaceholderFailed},
    {"pax-sparse-1-0-map-beyond-data", kPlaceholderFailed},
    {"pax-sparse-unknown-version", kPlaceholderFailed},
};
INSTANTIATE_TEST_SUITE_P(PaxSparse, TarFailure, ::testing::ValuesIn(kPaxSparseCases), fixture_name<FailureCase>);

// The `\0` ends each C string early, so only the part before it is checked as the start. Whatever
// the message holds between that start and `ends` is not checked.
const FailureCase kEntryCases[] = {
    {"tar-link-without-target", "hard link listed for jre/l\0", " but no link name found"},
    {"tar-link-empty-target", "symlink destination for jre/l\0", " is empty"},
    {"tar-hard-link-missing", "No such file or directory (os error 2) when hard linking jre/missing to {rt}/h"},
    {"tar-folder-over-file", "File exists (os error 17) when creating dir {rt}/x"},
    {"tar-symlink-over-folder", "Is a directory (os error 21) when symlinking y to {rt}/x"},
    // The writing thread fails while the reading one waits for a buffer the queue holds.
    {"tar-fails-behind-large-files", "File exists (os error 17) when creating dir {rt}/x"},
};
// The entry cases fail on the file system rather than in the archive format, so they carry the OS
// error text and number.
INSTANTIATE_TEST_SUITE_P(Entries, TarFailure, ::testing::ValuesIn(kEntryCases), fixture_name<FailureCase>);

}  // namespace
}  // namespace kalmira::testing
