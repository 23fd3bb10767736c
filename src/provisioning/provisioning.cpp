#include "provisioning/provisioning.hpp"

#include "archive/extract.hpp"
#include "config/settings.hpp"
#include "download/package_download.hpp"
#include "launch/launcher.hpp"
#include "platform/durability.hpp"
#include "platform/file_io.hpp"

namespace kalmira {

namespace {

Status provision(EventSink& events, const Endpoints& endpoints, const Result<std::string>& own_executable) {
  const JavaRelease release = find_release(endpoints);

  const auto folder = settings_folder();
  if (!folder) return fail(folder.error());
  const std::string runtime_name = runtime_folder_name(release.featureVersion);
  const std::string runtime = runtime_folder(*folder, release.featureVersion);
  if (auto checked = check_package_file_name(release.filename, runtime_name); !checked) return checked;
  const std::string package = join_path(*folder, release.filename);

  if (auto made = create_folders(*folder); !made) return made;
  if (auto saved = save_config(Config{release.version, release.featureVersion, now_utc()}); !saved) return saved;

  if (auto downloaded =
          download_package(release.downloadUrl, package, release.size, events, endpoints.https, release.sha1);
      !downloaded) {
    return downloaded;
  }

  // The package, just written, would otherwise be waited for by the flush before the marker; its
  // write-back runs alongside the unpacking instead.
  if (auto opened = open_read_only(package); opened) {
    if (auto started = start_write_back(opened->get()); !started) return started;
  }

  // A runtime folder unpacked by an earlier run keeps its marker while a new package is unpacked
  // over it; the marker must go first, or an interrupted unpacking would leave a half-written
  // runtime that the next start trusts.
  if (auto forgotten = forget_extracted(runtime); !forgotten) return forgotten;
  const auto report = [&events](std::uint64_t processed, std::uint64_t total) {
    send_extract_progress(events, processed, total);
  };
  if (auto extracted = extract_package(package, runtime, release.packageType, report); !extracted) return extracted;
  if (auto marked = mark_extracted(runtime); !marked) return marked;

  send_running(events);
  if (auto started = start_launcher(runtime, own_executable); !started) return started;
  send_done(events);
  return {};
}

}  // namespace

void run_provisioning(EventSink& events, const Endpoints& endpoints, const Result<std::string>& own_executable) {
  if (auto outcome = provision(events, endpoints, own_executable); !outcome) send_error(events, outcome.error());
}

}  // namespace kalmira
