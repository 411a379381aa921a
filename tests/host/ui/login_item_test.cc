/*
 * Tests the autostart side of the login item code: where the entry file goes for a given
 * environment, how a program path becomes an Exec value, and how XdgAutostartEntry writes, checks
 * and removes that file. The path tests pass a lambda over a per-case map, so the real environment
 * is never read. The entry tests work only inside a QTemporaryDir. A written file counts as valid
 * only when the external desktop-file-validate tool accepts it, so these tests need that tool on
 * PATH.
 */
#include "host/ui/login_item.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

namespace tw::ui {
namespace {

// desktop-file-validate's verdict on a file; empty when it accepts it.
QString validationProblems(const QString& path) {
  QProcess validator;
  validator.start(QStringLiteral("desktop-file-validate"), {path});
  // waitForFinished(-1) waits without a timeout, so false means the tool failed to start or
  // crashed; returning a message instead of an empty string makes the caller's EXPECT_EQ fail.
  if (!validator.waitForFinished(-1)) return QStringLiteral("desktop-file-validate did not run");
  const QString output =
      QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError());
  // A nonzero exit and the word "error" anywhere in the combined stdout and stderr both count as a
  // rejection; output without that word, such as warnings alone, passes.
  if (validator.exitCode() != 0 || output.contains(QStringLiteral("error"))) {
    // A rejection with no output still returns the exit code, so a failure never comes back as the
    // empty string that means success.
    return output.isEmpty() ? QStringLiteral("exit code %1").arg(validator.exitCode()) : output;
  }
  return {};
}

// Each case lists the only variables the lookup can see; an expected nullopt means neither
// variable yields an absolute base, so no path exists.
TEST(AutostartEntryPath, FollowsTheBaseDirectoryRules) {
  const struct {
    const char* name;
    std::map<std::string, QString> environment;
    std::optional<QString> expected;
  } cases[] = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
       "/cfg/autostart/com.morvik.tellwind.host.desktop"},
      {"trailing slash",
       {{"XDG_CONFIG_HOME", "/cfg/"}},
       "/cfg/autostart/com.morvik.tellwind.host.desktop"},
      {"relative XDG_CONFIG_HOME is ignored",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       "/home/u/.config/autostart/com.morvik.tellwind.host.desktop"},
      {"empty XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/autostart/com.morvik.tellwind.host.desktop"},
      {"neither", {}, std::nullopt},
      {"relative HOME only", {{"HOME", "home"}}, std::nullopt},
  };
  // SCOPED_TRACE tags any failure with the case name, because all cases share one EXPECT_EQ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name missing from the map yields a null QString, so "unset" and the "empty
    // XDG_CONFIG_HOME" case both reach the function as an empty value.
    const auto lookup = [&](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? QString() : found->second;
    };
    EXPECT_EQ(autostartEntryPath(lookup), c.expected);
  }
}

TEST(DesktopExecValue, QuotesAndEscapesSoTheLauncherReadsBackThePath) {
  // Expected values as they stand in the file: the string-value escapes apply on top of the
  // Exec quoting, which is why a literal backslash becomes four.
  const struct {
    const char* program;
    const char* expected;
  } cases[] = {
      {"/usr/bin/tellwind-host", "/usr/bin/tellwind-host"},
      {"/opt/my apps/tellwind-host", "\"/opt/my apps/tellwind-host\""},
      {"/opt/100%/tellwind-host", "/opt/100%%/tellwind-host"},
      {"/opt/a$b/host", "\"/opt/a\\\\$b/host\""},
      {"/opt/a\"b/host", "\"/opt/a\\\\\"b/host\""},
      {"/opt/a`b/host", "\"/opt/a\\\\`b/host\""},
      {"/opt/a\\b/host", "\"/opt/a\\\\\\\\b/host\""},
      {"/opt/Gerät/host", "/opt/Gerät/host"},
  };
  // "%" is doubled without quotes, a space only forces quotes, and non-ASCII text passes through
  // unchanged; fromUtf8 on both sides keeps "Gerät" comparable.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(desktopExecValue(QString::fromUtf8(c.program)), QString::fromUtf8(c.expected));
  }
}

// Only the temporary directory is touched; the path mirrors the file name autostartEntryPath
// produces under a config base.
TEST(XdgAutostartEntry, EnableWritesAValidEntryAndDisableRemovesIt) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QString path =
      config.path() + QStringLiteral("/autostart/com.morvik.tellwind.host.desktop");
  // The second program holds a space, a percent sign and a dollar sign, so quoting and both escape
  // layers go through the real file writer and the validator.
  for (const QString& program :
       {QStringLiteral("/usr/bin/tellwind-host"), QStringLiteral("/opt/my apps/100% $host")}) {
    SCOPED_TRACE(program.toStdString());
    // Each round builds a fresh entry on the same path; the previous round ends by disabling, so
    // isEnabled starts false again.
    XdgAutostartEntry entry(path, program);
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.enable().has_value());
    EXPECT_TRUE(entry.isEnabled());
    // An empty result from validationProblems means desktop-file-validate accepted the written
    // file.
    EXPECT_EQ(validationProblems(path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // Surrounding newlines make the match a whole line, and the value must equal desktopExecValue
    // exactly, so the writer adds no escaping of its own.
    EXPECT_TRUE(written.contains(QStringLiteral("\nExec=") + desktopExecValue(program) + '\n'));
    EXPECT_TRUE(written.contains(QStringLiteral("\nVersion=1.4\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("\nName=morvik Tellwind Host\n")));

    // Enabling again rewrites the entry in place.
    ASSERT_TRUE(entry.enable().has_value());
    // Disabling after a repeated enable must still leave no file, so the rewrite leaves nothing
    // else behind at the path.
    ASSERT_TRUE(entry.disable().has_value());
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_FALSE(QFile::exists(path));
    // Nothing to remove is not a failure.
    EXPECT_TRUE(entry.disable().has_value());
  }
}

// Checks each failure kind and, where shown, the German description the user sees, which embeds
// the path that could not be made.
TEST(XdgAutostartEntry, FailuresNameWhatFailed) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  // A plain file where the autostart directory should be.
  const QString blocker = config.path() + QStringLiteral("/autostart");
  {
    // The file is opened and closed inside its own block, leaving an empty regular file where the
    // autostart directory would have to be created.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  XdgAutostartEntry blocked(blocker + QStringLiteral("/com.morvik.tellwind.host.desktop"),
                            QStringLiteral("/usr/bin/tellwind-host"));
  // enable fails because the entry's parent path exists as a file and no directory can be made
  // there.
  const auto failure = blocked.enable();
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().error, LoginItemError::directoryFailed);
  EXPECT_EQ(failure.error().description(),
            QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(blocker));
  // A failed enable leaves isEnabled false; a plain file at the parent is not taken for an entry.
  EXPECT_FALSE(blocked.isEnabled());

  // nullopt stands for a config location that could not be determined; isEnabled is false and both
  // enable and disable return an error.
  XdgAutostartEntry nowhere(std::nullopt, QStringLiteral("/usr/bin/tellwind-host"));
  EXPECT_FALSE(nowhere.isEnabled());
  ASSERT_FALSE(nowhere.enable().has_value());
  // A second enable reports the same noConfigDirectory error, so the failure is not remembered as
  // some other state.
  EXPECT_EQ(nowhere.enable().error().error, LoginItemError::noConfigDirectory);
  EXPECT_EQ(nowhere.disable().error().description(),
            QStringLiteral("Kein Konfigurationsordner bekannt (XDG_CONFIG_HOME und HOME fehlen)."));

  // A directory in the entry's place cannot be removed as a file.
  const QString occupied =
      config.path() + QStringLiteral("/other/com.morvik.tellwind.host.desktop");
  // mkpath turns the entry path itself into a directory with a child, so removing it as a file
  // cannot succeed.
  ASSERT_TRUE(QDir().mkpath(occupied + QStringLiteral("/inside")));
  XdgAutostartEntry stuck(occupied, QStringLiteral("/usr/bin/tellwind-host"));
  const auto removal = stuck.disable();
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().error, LoginItemError::removeFailed);
  // Here the parent directory exists, so enable reports writeFailed rather than directoryFailed.
  EXPECT_EQ(stuck.enable().error().error, LoginItemError::writeFailed);
}

// TW_UI_SOURCE_DIR is a compile-time macro naming the directory of the application menu entry,
// which must pass the same validator as the written autostart entry.
TEST(ApplicationMenuEntry, IsAValidDesktopEntry) {
  EXPECT_EQ(
      validationProblems(QStringLiteral(TW_UI_SOURCE_DIR "/com.morvik.tellwind.host.desktop")),
      QString());
}

}  // namespace
}  // namespace tw::ui
