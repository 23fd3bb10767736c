// A launcher archive of one's own: refused at configure time when `java -jar` could not start it,
// and, appended by the build's own step, run from the program file by `java -jar` and by a warm start.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings.hpp"
#include "support/test_support.hpp"
#include "warm_home.hpp"

namespace kalmira {
namespace {

using namespace kalmira::testing;

// A jar with its own main class, made here with the JDK's tools.
std::string make_own_launcher(const TempDir& folder, const std::string& manifest_main_class = "vendor.OwnLauncher") {
  const std::string sources = folder / "src/vendor";
  make_folders(sources);
  write_text(sources + "/OwnLauncher.java",
             "package vendor;\n"
             "public final class OwnLauncher {\n"
             "  public static void main(String[] args) {\n"
             "    System.out.println(\"own launcher, noJavaCheck=\" + System.getProperty(\"launcher.noJavaCheck\")\n"
             "        + \", from \" + System.getProperty(\"java.class.path\"));\n"
             "  }\n"
             "}\n");
  const auto environment = current_environment();
  const ProgramRun javac = run_program(
      {KALMIRA_JAVAC, "--release", "11", "-d", folder / "classes", sources + "/OwnLauncher.java"}, environment);
  EXPECT_EQ(javac.exit_status, 0) << javac.err;
  std::vector<std::string> jar = {KALMIRA_JAR, "--create", "--file", folder / "own.jar"};
  if (!manifest_main_class.empty()) {
    jar.emplace_back("--main-class");
    jar.push_back(manifest_main_class);
  }
  jar.insert(jar.end(), {"-C", folder / "classes", "."});
  const ProgramRun made = run_program(jar, environment);
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return folder / "own.jar";
}

// CMake wraps the lines of a message; words and their order are what counts.
std::string words(const std::string& text) {
  std::string result;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      space = !result.empty();
      continue;
    }
    if (space) result += ' ';
    space = false;
    result += c;
  }
  return result;
}

// "-DNAME=" VALUE pastes a macro's value onto its option on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)

// The build's append step, with the native image as built.
ProgramRun append(const std::string& archive, const std::string& output) {
  return run_program({KALMIRA_CMAKE, "-DNATIVE=" KALMIRA_NATIVE_PROGRAM, "-DARCHIVE=" + archive, "-DOUTPUT=" + output,
                      "-DSTRIP=", "-DJAVA=" KALMIRA_JAVA, "-DCHECK_CLASSES=" KALMIRA_LAUNCHER_CHECK_CLASSES, "-P",
                      KALMIRA_APPEND_SCRIPT},
                     current_environment());
}

// Configures the check project with the archive as KALMIRA_LAUNCHER_JAR.
ProgramRun configure_with(const std::string& archive, const TempDir& folder) {
  return run_program({KALMIRA_CMAKE, "-S", KALMIRA_CHECK_PROJECT, "-B", folder / "check-build",
                      "-DKALMIRA_SOURCE_DIR=" KALMIRA_SOURCE_DIR, "-DKALMIRA_LAUNCHER_JAR=" + archive},
                     current_environment(), std::chrono::seconds(120));
}

// NOLINTEND(bugprone-suspicious-missing-comma)

TEST(LauncherArchive, AnArchiveJavaCouldNotStartIsRefusedWithItsOwnMessage) {
  TempDir folder;
  const std::string text = folder / "notes.txt";
  write_text(text, "not an archive\n");

  // A ZIP made by Python's zipfile, with an entry but no manifest.
  const std::string plain_zip = folder / "plain.zip";
  const ProgramRun zipped = run_program(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('a.txt', 'a')", plain_zip},
      current_environment());
  ASSERT_EQ(zipped.exit_status, 0) << zipped.err;

  TempDir no_main_folder;
  const std::string no_main = make_own_launcher(no_main_folder, "");

  TempDir good_folder;
  const std::string good = make_own_launcher(good_folder);

  const struct {
    std::string archive;
    std::string message;  // empty: accepted
  } cases[] = {
      {text, "Launcher archive " + text + " is not a ZIP archive: it has no end-of-central-directory record"},
      {plain_zip, "Launcher archive " + plain_zip + " has no META-INF/MANIFEST.MF, so java -jar cannot start it"},
      {no_main,
       "Launcher archive " + no_main + " has a META-INF/MANIFEST.MF without Main-Class, so java -jar cannot start it"},
      {folder / "missing.jar",
       "Launcher archive " + (folder / "missing.jar") + " does not exist (KALMIRA_LAUNCHER_JAR)"},
      {good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir build;
    const ProgramRun configured = configure_with(c.archive, build);
    if (c.message.empty()) {
      EXPECT_EQ(configured.exit_status, 0) << configured.err;
      continue;
    }
    EXPECT_NE(configured.exit_status, 0);
    EXPECT_NE(words(configured.err).find(c.message), std::string::npos) << configured.err;
    // One message: the check's line and CMake's own frame around it, nothing from Java.
    EXPECT_EQ(configured.err.find("Exception"), std::string::npos) << configured.err;
  }

  // The build refuses it too when appending, and leaves nothing at the output.
  TempDir out;
  const ProgramRun appended = append(plain_zip, out / "kalmira");
  EXPECT_NE(appended.exit_status, 0);
  EXPECT_NE(words(appended.err).find("Launcher archive " + plain_zip + " has no META-INF/MANIFEST.MF"),
            std::string::npos)
      << appended.err;
  EXPECT_FALSE(exists(out / "kalmira"));
  EXPECT_FALSE(exists(out / "kalmira.partial"));
}

TEST(LauncherArchive, OwnLauncherRunsFromTheProgramFileWithJavaJarAndOnAWarmStart) {
  TempDir folder;
  const std::string jar = make_own_launcher(folder);
  const std::string program = folder / "bin/kalmira";
  make_folders(folder / "bin");
  const ProgramRun appended = append(jar, program);
  ASSERT_EQ(appended.exit_status, 0) << appended.err;
  EXPECT_EQ(std::filesystem::file_size(program),
            std::filesystem::file_size(KALMIRA_NATIVE_PROGRAM) + std::filesystem::file_size(jar));

  const ProgramRun direct = run_program({KALMIRA_JAVA, "-jar", program}, current_environment());
  EXPECT_EQ(direct.exit_status, 0) << direct.err;
  EXPECT_EQ(direct.out, "own launcher, noJavaCheck=null, from " + program + "\n");

  // A warm start: a fresh record and a complete runtime folder whose java is this machine's.
  TempDir home;
  const ProgramRun warm = run_program({program}, warm_start_environment(home, KALMIRA_JAVA));
  EXPECT_EQ(warm.exit_status, 0) << warm.err;
  // The launcher shares the program's standard output; its line is the only one.
  EXPECT_EQ(warm.out, "own launcher, noJavaCheck=true, from " + program + "\n");
}

}  // namespace
}  // namespace kalmira
