/*
 * Exercises the viewer's pairing and status helpers: reading a host out of a pairing code,
 * PairingDialog's refusal of bad codes, its pairing on a worker thread and its QR-picture import,
 * typed IPv4 address parsing and the status-line figures. A single fixed payload is encoded by
 * pairing::encode_qr into pairingCode(), and qrImage() renders that text with libqrencode so that
 * loadImage has a real picture to decode. The dialog tests reach its widgets through the object
 * names "pairingCode" and "pairingMessage" and pass in a pairing callback that counts its calls.
 */
#include "client/viewer/pairing_dialog.h"

#include <gtest/gtest.h>
#include <qrencode.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <atomic>
#include <filesystem>

#include "client/viewer/address_dialog.h"
#include "client/viewer/status_line.h"
#include "core/pairing/pairing_records.h"
#include "tests/host/ui/qt_test_environment.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;
using tw::ui::test::settle;

// Every byte array is filled with one repeated byte, so the expected hex strings in the tests
// below are simply that byte's two digits repeated.
pairing::PairingQrPayload payload() {
  pairing::PairingQrPayload made;
  made.nonce.fill(0x11);
  made.host_device_id.fill(0xab);
  made.host = "10.77.0.1";
  made.port = 47820;
  made.host_tls_spki_sha256.fill(0x5c);
  made.secret.fill(0x42);
  return made;
}

// Dereferenced unchecked, because encoding this fixed payload is expected to succeed in every test
// that uses it.
std::string pairingCode() { return *pairing::encode_qr(payload()); }

// The code as a picture, whole pixels per module with a quiet zone, like the host's window.
QImage qrImage(const std::string& text) {
  // Version 0 lets libqrencode choose the smallest version that holds the text, so the module
  // count comes from code->width rather than being fixed here.
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  const int modules = code->width;
  const int scale = 6;
  // Four blank modules on every side give the quiet zone; for a width of 29 modules the picture is
  // (29 + 8) × 6 = 222 pixels square.
  QImage image((modules + 8) * scale, (modules + 8) * scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // In libqrencode's module bytes, the lowest bit marks a dark module.
      if (code->data[y * modules + x] & 1) {
        painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
      }
    }
  }
  QRcode_free(code);
  return image;
}

// A directory created by mkdtemp and removed, with everything in it, when the object goes out of
// scope.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-pairing-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { fs::remove_all(path_); }
  [[nodiscard]] QString file(const char* name) const {
    return QString::fromStdString((path_ / name).string());
  }

 private:
  fs::path path_;
};

TEST(PairingCode, NamesTheHostWithItsPin) {
  // The surrounding spaces and newline must be ignored, because codes are pasted from other
  // windows.
  const auto host = hostOfPairingCode("  " + pairingCode() + "\n");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->hostId, [] {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "ab";
    return hex;
  }());
  EXPECT_EQ(host->tlsPin, [] {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "5c";
    return hex;
  }());
  EXPECT_EQ(host->address, "10.77.0.1");
  EXPECT_EQ(host->port, 47820);
  // The generated name is "Tellwind-" followed by the first 12 hex digits (six bytes) of the host
  // id.
  EXPECT_EQ(host->name, "Tellwind-abababababab");

  // Rejected inputs: an empty string, the bare prefix, a foreign URL, a code with one character
  // appended, and a code cut short by two characters.
  for (const std::string& bad :
       {std::string(), std::string("tellwind://pair/"), std::string("https://example.org"),
        pairingCode() + "A", pairingCode().substr(0, pairingCode().size() - 2)}) {
    EXPECT_FALSE(hostOfPairingCode(bad).has_value()) << bad;
  }
}

TEST(PairingDialog, AnInvalidCodeIsRefusedWithoutTryingToPair) {
  // Atomic because the pairing callback may run on another thread.
  std::atomic<int> calls = 0;
  PairingDialog dialog([&](const std::string&) -> std::expected<PairedHost, std::string> {
    ++calls;
    return std::unexpected(std::string("unused"));
  });
  dialog.findChild<QLineEdit*>("pairingCode")->setText("tellwind://pair/AAAA");
  dialog.startPairing();
  // Lets any queued work run, so that a wrongly started pairing would have been counted before the
  // check.
  settle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(dialog.findChild<QLabel*>("pairingMessage")->text(),
            QStringLiteral("Der Pairing-Code ist ungültig."));
}

TEST(PairingDialog, PairsOnAWorkerThreadAndReportsHowItEnded) {
  std::atomic<int> calls = 0;
  // A plain bool is enough, because it is changed only while no pairing is running.
  bool succeed = false;
  PairingDialog dialog([&](const std::string& code) -> std::expected<PairedHost, std::string> {
    ++calls;
    if (!succeed) return std::unexpected(std::string("Der Host hat die Kopplung abgelehnt."));
    return *hostOfPairingCode(code);
  });
  dialog.show();
  auto* field = dialog.findChild<QLineEdit*>("pairingCode");
  auto* message = dialog.findChild<QLabel*>("pairingMessage");
  field->setText(QString::fromStdString(pairingCode()));

  dialog.startPairing();
  // Checked right after startPairing, while the worker is still busy or its result is still
  // queued.
  EXPECT_FALSE(field->isEnabled()) << "one pairing at a time";
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->isEnabled(); }));
  EXPECT_EQ(calls, 1);
  // A failure message is shown after the fixed "Kopplung fehlgeschlagen: " prefix, and the dialog
  // stays open so the user can retry.
  EXPECT_EQ(message->text(), QStringLiteral("Kopplung fehlgeschlagen: Der Host hat die Kopplung "
                                            "abgelehnt."));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.pairedHost().has_value());

  succeed = true;
  dialog.startPairing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
  // A successful pairing accepts and closes the dialog and keeps the host returned by the
  // callback.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(dialog.pairedHost().has_value());
  EXPECT_EQ(dialog.pairedHost()->address, "10.77.0.1");
}

TEST(PairingDialog, ReadsTheCodeFromAPictureOfTheQrCode) {
  TemporaryDirectory directory;
  ASSERT_TRUE(qrImage(pairingCode()).save(directory.file("code.png")));
  ASSERT_TRUE(qrImage("https://example.org").save(directory.file("other.png")));
  QImage blank(200, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  ASSERT_TRUE(blank.save(directory.file("blank.png")));

  PairingDialog dialog([](const std::string&) -> std::expected<PairedHost, std::string> {
    return std::unexpected(std::string("unused"));
  });
  auto* field = dialog.findChild<QLineEdit*>("pairingCode");
  auto* message = dialog.findChild<QLabel*>("pairingMessage");
  // The three failing cases cover no QR code at all, a QR code holding some other text, and an
  // unreadable file; none of them fills the field.
  EXPECT_FALSE(dialog.loadImage(directory.file("blank.png")));
  EXPECT_EQ(message->text(), QStringLiteral("Im Bild wurde kein QR-Code gefunden."));
  EXPECT_FALSE(dialog.loadImage(directory.file("other.png")));
  EXPECT_EQ(message->text(), QStringLiteral("Der Pairing-Code ist ungültig."));
  EXPECT_FALSE(dialog.loadImage(directory.file("missing.png")));
  EXPECT_TRUE(field->text().isEmpty());
  ASSERT_TRUE(dialog.loadImage(directory.file("code.png")));
  EXPECT_EQ(field->text().toStdString(), pairingCode());
}

TEST(TypedAddress, IPv4AndAPort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::uint16_t>> parsed;
  };
  const Case cases[] = {
      {"192.168.1.20:47820", std::pair{std::string("192.168.1.20"), std::uint16_t{47820}}},
      {"10.77.0.1:1", std::pair{std::string("10.77.0.1"), std::uint16_t{1}}},
      {"10.77.0.1:65535", std::pair{std::string("10.77.0.1"), std::uint16_t{65535}}},
      {"10.77.0.1", std::nullopt},
      {"10.77.0.1:", std::nullopt},
      {"10.77.0.1:0", std::nullopt},
      {"10.77.0.1:65536", std::nullopt},
      {"10.77.0.1:47820x", std::nullopt},
      {"10.77.0:47820", std::nullopt},
      {"host.local:47820", std::nullopt},
      {":47820", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTypedAddress(c.text), c.parsed) << c.text;
}

TEST(StatusLine, LatencyWhenKnownElseJitterInGermanNotation) {
  ViewerStatistics statistics;
  statistics.framesPerSecond = 30;
  statistics.bitsPerSecond = 1'260'000;
  statistics.jitterMilliseconds = 2.26;
  // Decimal commas with one decimal place: 2.26 ms becomes "2,3" and 1,260,000 bit/s becomes "1,3
  // Mbit/s".
  EXPECT_EQ(statusFigures(statistics), "30,0 fps · 1,3 Mbit/s · Jitter 2,3 ms");
  // Once a latency is known, it takes the place of jitter in the last figure.
  statistics.latencyMilliseconds = 8;
  EXPECT_EQ(statusFigures(statistics), "30,0 fps · 1,3 Mbit/s · Latenz 8,0 ms");
}

TEST(StatusLine, BitRateBelowOneMegabitInKilobits) {
  const struct {
    double bitsPerSecond;
    const char* shown;
  } cases[] = {
      {0, "0 kbit/s"}, {45'400, "45 kbit/s"}, {999'400, "999 kbit/s"}, {1'000'000, "1,0 Mbit/s"}};
  for (const auto& c : cases) {
    ViewerStatistics statistics;
    statistics.bitsPerSecond = c.bitsPerSecond;
    // Surrounded by " · " so that only the middle field, the bit rate, can match.
    EXPECT_NE(statusFigures(statistics).find(std::string(" · ") + c.shown + " · "),
              std::string::npos)
        << statusFigures(statistics);
  }
}

}  // namespace
}  // namespace tw::client
