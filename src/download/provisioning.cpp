/*
 * Drives one provisioning run as a fixed sequence of steps and turns its first failure into a
 * single error event. provision returns at the first failed step, so nothing after it runs or is
 * reported, and run_provisioning is the only place that failure is sent. The package file name is
 * checked before it is joined into a path.
 */
#include "download/provisioning.hpp"

#include "archive/extract.hpp"
#include "config/settings.hpp"
#include "download/package_download.hpp"
#include "launch/launcher.hpp"
#include "platform/file_io.hpp"

namespace kalmira {

namespace {

Status provision(EventSink& events, const Endpoints& endpoints, const Result<std::string>& own_executable) {
  // find_release never fails, so the run always goes on with either the catalogue's release or the
  // fallback.
  const JavaRelease release = find_release(endpoints);

  const auto folder = settings_folder();
  if (!folder) return fail(folder.error());
  // With feature version 25 the runtime folder is "JRE-25" in the settings folder, and the package
  // name may not be that name.
  const std::string runtime_name = "JRE-" + std::to_string(release.featureVersion);
  const std::string runtime = join_path(*folder, runtime_name);
  if (auto checked = check_package_file_name(release.filename, runtime_name); !checked) return checked;
  const std::string package = join_path(*folder, release.filename);

  if (auto made = create_folders(*folder); !made) return made;
  // The settings record is saved before the download, so it stays even when a later step fails;
  // nothing is rolled back.
  if (auto saved = save_config(Config{release.version, release.featureVersion, now_utc()}); !saved) return saved;

  // release.sha1 is empty for the fallback and for entries without a well-formed digest, and the
  // package is then not checked.
  if (auto downloaded = download_package(release.downloadUrl, package, release.size, events, endpoints.https, release.sha1);
      !downloaded) {
    return downloaded;
  }

  // A runtime folder unpacked by an earlier run keeps its marker while a new package is unpacked
  // over it; the marker must go first, or an interrupted unpacking would leave a half-written
  // runtime that the next start trusts.
  if (auto forgotten = forget_extracted(runtime); !forgotten) return forgotten;
  const auto report = [&events](std::uint64_t processed, std::uint64_t total) {
    send_extract_progress(events, processed, total);
  };
  if (auto extracted = extract_package(package, runtime, release.packageType, report); !extracted) return extracted;
  // The marker is written only after extraction succeeded, so only a completed unpacking leaves
  // one.
  if (auto marked = mark_extracted(runtime); !marked) return marked;

  send_running(events);
  if (auto started = start_launcher(runtime, own_executable); !started) return started;
  send_done(events);
  return {};
}

}  // namespace

Status check_package_file_name(std::string_view filename, std::string_view runtime_name) {
  // A name is plain when it is non-empty, not "." or "..", and holds no slash or NUL;
  // "../x.tar.gz" is refused for its slash.
  const bool plain = !filename.empty() && filename != "." && filename != ".." &&
                     filename.find('/') == std::string_view::npos && filename.find('\0') == std::string_view::npos;
  // The settings file, a staged update and runtime folders live beside the package.
  const bool reserved = filename == kSettingsFileName || filename == "pending-update" || filename == runtime_name;
  if (plain && !reserved) return {};
  // NUL bytes are shown as "?" so that the message stays readable text.
  std::string shown(filename);
  for (char& c : shown) {
    if (c == '\0') c = '?';
  }
  return fail("Refusing the release file name \"" + shown +
              "\": it must be a plain file name inside the settings folder");
}

void run_provisioning(EventSink& events, const Endpoints& endpoints, const Result<std::string>& own_executable) {
  if (auto outcome = provision(events, endpoints, own_executable); !outcome) send_error(events, outcome.error());
}

void run_provisioning(EventSink& events, const Result<std::string>& own_executable) {
  run_provisioning(events, build_endpoints(), own_executable);
}

}  // namespace kalmira
