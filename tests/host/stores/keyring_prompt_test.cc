// The keyring's prompts are the person's to answer, not the watchdog's to dismiss: a stand-in
// for the desktop's prompter (gcr's mock system prompter) answers each after 10 s, twice the
// watchdog's limit for a daemon that does not answer, and the host's item is stored and read.
#include <gtest/gtest.h>

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <libsecret/secret.h>

#include "host/kit/stores/device_identity_store.h"
#include "host/platform/linux/secret_service_trust_store_backend.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "tests/support/session_bus.h"

namespace tw::platform::linux_ {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "tellwind-prompt-password";
constexpr guint kAnswerAfterMilliseconds = 10'000;

test::SessionBus& promptedBus() {
  return test::SessionBus::shared(test::KeyringMode::prompted, [] {
    const gchar* name = gcr_mock_prompter_start();
    gcr_mock_prompter_set_delay_msec(kAnswerAfterMilliseconds);
    return std::string(name != nullptr ? name : "");
  });
}

std::shared_ptr<SecretServiceTrustStoreBackend> identityItem(test::SessionBus& bus) {
  return std::make_shared<SecretServiceTrustStoreBackend>(
      "com.morvik.tellwind.host.device-identity", "primary", bus.scratch() / "locks");
}

// One process, one daemon: the first start's prompt makes the keyring that is then locked.
TEST(KeyringPromptTest, TheNewKeyringsAndTheUnlockPromptsAreWaitedFor) {
  auto& bus = promptedBus();
  host::DeviceIdentityStore store(identityItem(bus), std::make_shared<SystemRandomBytesSource>());

  // The daemon has no keyring yet: storing the identity makes it ask for the new keyring's
  // password.
  gcr_mock_prompter_expect_password_ok(kPassword, nullptr);
  auto started = std::chrono::steady_clock::now();
  const auto identity = store.loadOrCreate();
  ASSERT_TRUE(identity) << "status " << identity.error().status;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s) << "the prompt was shown";
  EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "the prompt was answered, not dismissed";

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error != nullptr ? error->message : "");
  SecretCollection* keyring = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(keyring, nullptr) << (error != nullptr ? error->message : "");
  GList* objects = g_list_append(nullptr, keyring);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(keyring);
  g_object_unref(service);
  ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "");

  // Locked, as at a login without the keyring's password: reading asks to unlock it.
  gcr_mock_prompter_expect_password_ok(kPassword, nullptr);
  started = std::chrono::steady_clock::now();
  const auto unlocked = store.loadOrCreate();
  ASSERT_TRUE(unlocked) << "status " << unlocked.error().status;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s) << "the unlock prompt was shown";
  EXPECT_EQ(*unlocked, *identity) << "the stored identity, not a new one";
  EXPECT_FALSE(gcr_mock_prompter_is_expecting());
}

}  // namespace
}  // namespace tw::platform::linux_
