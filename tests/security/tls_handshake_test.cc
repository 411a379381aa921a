// The verifiers inside real TLS 1.3 handshakes between two GnuTLS sessions over a socket pair.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/security/gnutls_handles.h"
#include "core/security/tls_config.h"
#include "tests/security/test_certificates.h"

namespace tw::security {
namespace {

using protocol::EndpointRole;
using namespace testing;

// Bounds the handshakes on both sides and the client's read of the greeting, so a side left
// waiting on a peer fails the test instead of hanging.
constexpr unsigned int kTimeoutMs = 10'000;
// sizeof counts the terminating NUL, so three bytes are sent and the client expects exactly three.
constexpr char kGreeting[] = "ok";

// Shared by both threads: the server writes the first two fields, the client the last two, and
// handshake reads them only after joining the server thread.
struct Outcome {
  // Starts as an error, so a server that never reaches its handshake because init or configure
  // failed still reads as failed.
  int server_handshake = GNUTLS_E_INTERNAL_ERROR;
  gnutls_protocol_t server_version = GNUTLS_VERSION_UNKNOWN;
  bool client_got_greeting = false;
  int tickets_seen_by_client = 0;
};

// Handshake hook run after each NewSessionTicket message; run_client points the session pointer at
// tickets_seen_by_client, which this increments. Returning 0 lets the handshake continue.
int count_ticket(gnutls_session_t session, unsigned int, unsigned int, unsigned int,
                 const gnutls_datum_t*) {
  ++*static_cast<int*>(gnutls_session_get_ptr(session));
  return 0;
}

// Repeats a GnuTLS call while it returns GNUTLS_E_AGAIN or GNUTLS_E_INTERRUPTED; any other code,
// success or fatal, is returned to the caller.
template <class T>
T retry(const std::function<T()>& call) {
  T rc;
  do {
    rc = call();
  } while (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED);
  return rc;
}

// Lets a test tamper with the server session around the configuration.
struct ServerHooks {
  // Runs on the new session before configure_server_session; used to install a ticket key that the
  // configuration must then override.
  std::function<void(gnutls_session_t)> before_configure;
  // Runs only after a successful configure and before the handshake.
  std::function<void(gnutls_session_t)> after_configure;
};

// The server side as the endpoints drive it.
void run_server(int fd, const std::function<int(gnutls_session_t)>& configure,
                unsigned int init_flags, const ServerHooks& hooks, Outcome& outcome) {
  gnutls_session_t session = nullptr;
  // Both sides use GNUTLS_NO_SIGNAL: writing to a peer that hung up must be an error, not SIGPIPE.
  if (gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NO_SIGNAL | init_flags) < 0) return;
  if (hooks.before_configure) hooks.before_configure(session);
  // A nonzero configure result skips the handshake, leaving server_handshake at its initial error.
  if (configure(session) == 0) {
    if (hooks.after_configure) hooks.after_configure(session);
    gnutls_transport_set_int(session, fd);
    gnutls_handshake_set_timeout(session, kTimeoutMs);
    outcome.server_handshake = retry<int>([&] { return gnutls_handshake(session); });
    if (outcome.server_handshake == 0) {
      outcome.server_version = gnutls_protocol_get_version(session);
      // The greeting goes out only after the server accepted the handshake; the client uses it as
      // proof of that acceptance.
      retry<ssize_t>([&] { return gnutls_record_send(session, kGreeting, sizeof kGreeting); });
      // GNUTLS_SHUT_WR closes only the sending direction, so the server does not wait for the
      // client's close notify.
      retry<int>([&] { return gnutls_bye(session, GNUTLS_SHUT_WR); });
    }
  }
  gnutls_deinit(session);
  // Shutting the socket down wakes a client still blocked reading.
  shutdown(fd, SHUT_RDWR);
}

// chain[0] is the leaf whose private key is loaded, and any later entries are sent after it as the
// presented chain; an empty chain presents no certificate.
void run_client(int fd, const std::vector<const TestCertificate*>& chain, Outcome& outcome) {
  gnutls_certificate_credentials_t raw_credentials = nullptr;
  // An ASSERT failure returns from run_client only, leaving the client fields of outcome at their
  // defaults so the test still sees a failure.
  ASSERT_EQ(gnutls_certificate_allocate_credentials(&raw_credentials), 0);
  CertificateCredentialsHandle credentials(raw_credentials);
  if (!chain.empty()) {
    std::vector<gnutls_x509_crt_t> certificates;
    for (const TestCertificate* certificate : chain) {
      gnutls_x509_crt_t crt = nullptr;
      ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
      const gnutls_datum_t datum{const_cast<unsigned char*>(certificate->certificate_der.data()),
                                 static_cast<unsigned int>(certificate->certificate_der.size())};
      ASSERT_EQ(gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER), 0);
      certificates.push_back(crt);
    }
    gnutls_x509_privkey_t key = nullptr;
    ASSERT_EQ(gnutls_x509_privkey_init(&key), 0);
    const gnutls_datum_t key_datum{const_cast<unsigned char*>(chain[0]->private_key_der.data()),
                                   static_cast<unsigned int>(chain[0]->private_key_der.size())};
    ASSERT_EQ(gnutls_x509_privkey_import2(key, &key_datum, GNUTLS_X509_FMT_DER, nullptr, 0), 0);
    ASSERT_EQ(gnutls_certificate_set_x509_key(raw_credentials, certificates.data(),
                                              static_cast<int>(certificates.size()), key),
              0);
    gnutls_x509_privkey_deinit(key);
    for (gnutls_x509_crt_t crt : certificates) gnutls_x509_crt_deinit(crt);
  }

  gnutls_session_t session = nullptr;
  ASSERT_EQ(gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL), 0);
  ASSERT_EQ(gnutls_set_default_priority(session), 0);
  ASSERT_EQ(gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, raw_credentials), 0);
  // The ticket hook finds its counter through this session pointer.
  gnutls_session_set_ptr(session, &outcome.tickets_seen_by_client);
  gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_NEW_SESSION_TICKET, GNUTLS_HOOK_POST,
                                     count_ticket);
  gnutls_transport_set_int(session, fd);
  gnutls_handshake_set_timeout(session, kTimeoutMs);
  // The record timeout bounds the read of the greeting, which never comes when the server refuses.
  gnutls_record_set_timeout(session, kTimeoutMs);
  // A TLS 1.3 client finishes before the server has judged its certificate; the verdict shows in
  // what it can read afterwards.
  if (retry<int>([&] { return gnutls_handshake(session); }) == 0) {
    char buffer[16] = {};
    const ssize_t received =
        retry<ssize_t>([&] { return gnutls_record_recv(session, buffer, sizeof buffer); });
    // Both the count and the text must match; the zero-filled buffer keeps the received bytes
    // NUL-terminated for the std::string comparison.
    outcome.client_got_greeting =
        received == static_cast<ssize_t>(sizeof kGreeting) && std::string(buffer) == kGreeting;
  }
  gnutls_deinit(session);
  shutdown(fd, SHUT_RDWR);
}

// Runs the server on a new thread over one end of a socketpair and the client on the calling
// thread over the other. The server session is created with GNUTLS_NO_TICKETS unless a test passes
// other flags. Config is anything that supports -> configure_server_session, which covers shared
// pointers and the pairing builder's result.
template <class Config>
Outcome handshake(const Config& config, const std::vector<const TestCertificate*>& client_chain,
                  unsigned int server_init_flags = GNUTLS_NO_TICKETS,
                  const ServerHooks& hooks = {}) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Outcome outcome;
  // The lambda captures by reference; the join below keeps config, hooks and outcome alive for the
  // whole server run.
  std::thread server([&] {
    run_server(
        fds[0], [&](gnutls_session_t s) { return config->configure_server_session(s); },
        server_init_flags, hooks, outcome);
  });
  run_client(fds[1], client_chain, outcome);
  server.join();
  // Both descriptors are closed only after the server has joined, so neither side loses its socket
  // mid-run.
  close(fds[0]);
  close(fds[1]);
  return outcome;
}

// Each test gets new host, client and stranger certificates, so client_ and stranger_ always have
// different pins.
class TlsHandshake : public ::testing::Test {
 protected:
  TestCertificate host_ = make_host_certificate();
  TestCertificate client_ = make_client_certificate();
  TestCertificate stranger_ = make_client_certificate();

  std::shared_ptr<const HostTlsConfig> pinned_to(const SpkiPin& client_pin) {
    auto config =
        host_tls_config(host_.certificate_der, host_.private_key_der, host_.pin, client_pin);
    EXPECT_TRUE(config.has_value());
    // A failed build yields a null config, which every test asserts against before handshaking.
    return config.value_or(nullptr);
  }
  std::shared_ptr<const HostTlsConfig> trusting(const std::vector<TrustedDevice>& devices) {
    auto config = host_tls_config_with_trusted_clients(host_.certificate_der, host_.private_key_der,
                                                       host_.pin, devices);
    EXPECT_TRUE(config.has_value());
    return config.value_or(nullptr);
  }
  // Only role, pin and revocation are set; device_id and the identity key stay default.
  static TrustedDevice record(const SpkiPin& pin, EndpointRole role, bool revoked) {
    TrustedDevice device;
    device.role = role;
    device.tls_spki_sha256 = pin.bytes();
    device.revoked = revoked;
    return device;
  }
};

TEST_F(TlsHandshake, PinnedClientIsAdmittedOverTls13AndOthersAreRefused) {
  const auto config = pinned_to(client_.pin);
  ASSERT_NE(config, nullptr);

  const Outcome admitted = handshake(config, {&client_});
  EXPECT_EQ(admitted.server_handshake, 0) << gnutls_strerror(admitted.server_handshake);
  // The configuration leads to TLS 1.3 even though the client offers its default priorities.
  EXPECT_EQ(admitted.server_version, GNUTLS_TLS1_3);
  EXPECT_TRUE(admitted.client_got_greeting);

  const Outcome stranger = handshake(config, {&stranger_});
  // A presented but unaccepted certificate gives exactly GNUTLS_E_CERTIFICATE_ERROR on the server;
  // a client with no certificate only has to fail somehow.
  EXPECT_EQ(stranger.server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
  EXPECT_FALSE(stranger.client_got_greeting);

  const Outcome anonymous = handshake(config, {});
  EXPECT_NE(anonymous.server_handshake, 0);
  EXPECT_FALSE(anonymous.client_got_greeting);
}

TEST_F(TlsHandshake, IntermediateCertificateIsRefusedEvenWhenThePinIsTrusted) {
  // Distinct names matter: GnuTLS cuts a client's chain at the first certificate whose issuer
  // name equals its own subject name.
  CertificateSpec authority_spec;
  authority_spec.certificate_authority = true;
  authority_spec.key_purposes = std::nullopt;
  authority_spec.common_name = "tellwind test authority";
  const auto authority = make_certificate(authority_spec);
  // The leaf uses the default spec, clientAuth and ECDSA P-256, but is signed by the authority's
  // key.
  const auto leaf = make_certificate(CertificateSpec{}, &authority);

  const auto pinned = pinned_to(leaf.pin);
  // The authority's pin is trusted too, so refusing the two-certificate chain cannot be put down
  // to an unknown pin.
  const auto trusted = trusting({record(leaf.pin, EndpointRole::Client, false),
                                 record(authority.pin, EndpointRole::Client, false)});
  auto pairing = pairing_host_tls_config(host_.certificate_der, host_.private_key_der);
  ASSERT_TRUE(pinned && trusted && pairing);

  // Control: the leaf on its own is admitted by every configuration.
  EXPECT_EQ(handshake(pinned, {&leaf}).server_handshake, 0);
  EXPECT_EQ(handshake(trusted, {&leaf}).server_handshake, 0);
  EXPECT_EQ(handshake(*pairing, {&leaf}).server_handshake, 0);

  // Appending the issuer to the leaf gets it refused by all three configurations, including
  // pairing, which admits an unknown leaf on its own.
  EXPECT_EQ(handshake(pinned, {&leaf, &authority}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
  EXPECT_EQ(handshake(trusted, {&leaf, &authority}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
  EXPECT_EQ(handshake(*pairing, {&leaf, &authority}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
}

TEST_F(TlsHandshake, TrustedClientsAdmitOnlyNonRevokedClientRecords) {
  const auto config = trusting({record(client_.pin, EndpointRole::Client, false)});
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(handshake(config, {&client_}).server_handshake, 0);
  EXPECT_EQ(handshake(config, {&stranger_}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);

  // A revoked client record plus a host record for the same pin admit nothing.
  const auto ignored = trusting({record(client_.pin, EndpointRole::Client, true),
                                 record(client_.pin, EndpointRole::Host, false)});
  ASSERT_NE(ignored, nullptr);
  EXPECT_EQ(handshake(ignored, {&client_}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);

  // An empty trusted list builds successfully but refuses every client.
  const auto empty = trusting({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(handshake(empty, {&client_}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
  EXPECT_EQ(handshake(empty, {&stranger_}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
}

TEST_F(TlsHandshake, PairingAdmitsAnyCurrentClientButNoServerCertificate) {
  auto config = pairing_host_tls_config(host_.certificate_der, host_.private_key_der);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(handshake(*config, {&client_}).server_handshake, 0);
  // Pairing admits a client it has no record of, like the stranger.
  EXPECT_EQ(handshake(*config, {&stranger_}).server_handshake, 0);
  // A serverAuth-only certificate is current and well formed, yet pairing refuses it.
  const auto server_only = make_host_certificate();
  EXPECT_EQ(handshake(*config, {&server_only}).server_handshake, GNUTLS_E_CERTIFICATE_ERROR);
}

// One configuration is shared by every connection of an endpoint, handshakes running at once.
TEST_F(TlsHandshake, OneConfigurationServesConcurrentHandshakes) {
  const auto config = trusting({record(client_.pin, EndpointRole::Client, false)});
  ASSERT_NE(config, nullptr);
  constexpr int kConnections = 6;
  // Starting at 1, neither success nor the expected error, means a slot its thread never wrote
  // fails the check.
  std::vector<int> results(kConnections, 1);
  std::vector<std::thread> connections;
  for (int i = 0; i < kConnections; ++i) {
    // Each thread writes only its own slot, and the joins below order those writes before the
    // checks; even indices present the trusted client, odd ones the stranger.
    connections.emplace_back([&, i] {
      const TestCertificate* presented = i % 2 == 0 ? &client_ : &stranger_;
      results[i] = handshake(config, {presented}).server_handshake;
    });
  }
  for (std::thread& connection : connections) connection.join();
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(results[i], i % 2 == 0 ? 0 : GNUTLS_E_CERTIFICATE_ERROR) << "connection " << i;
  }
}

// Generates a ticket key, enables server tickets with it, then zeroes and frees the key buffer.
void enable_tickets(gnutls_session_t session) {
  gnutls_datum_t key{nullptr, 0};
  ASSERT_EQ(gnutls_session_ticket_key_generate(&key), 0);
  ASSERT_EQ(gnutls_session_ticket_enable_server(session, &key), 0);
  gnutls_memset(key.data, 0, key.size);
  gnutls_free(key.data);
}

TEST_F(TlsHandshake, NoSessionTicketIsIssued) {
  const auto config = pinned_to(client_.pin);
  ASSERT_NE(config, nullptr);

  const Outcome with_flag = handshake(config, {&client_});
  ASSERT_TRUE(with_flag.client_got_greeting);
  EXPECT_EQ(with_flag.tickets_seen_by_client, 0);

  // The configuration refuses tickets on its own: without the init flag, and even when a ticket
  // key was installed before it was applied.
  const Outcome enabled_before =
      handshake(config, {&client_}, /*server_init_flags=*/0, {.before_configure = enable_tickets});
  ASSERT_TRUE(enabled_before.client_got_greeting);
  EXPECT_EQ(enabled_before.tickets_seen_by_client, 0);

  // Control for the probe: enabling tickets after the configuration does produce them, which is
  // why callers must never do it.
  const Outcome control =
      handshake(config, {&client_}, /*server_init_flags=*/0, {.after_configure = enable_tickets});
  ASSERT_TRUE(control.client_got_greeting);
  EXPECT_GT(control.tickets_seen_by_client, 0);
}

// Builds its own client so the priority string can allow TLS 1.2 only; this client presents no
// certificate.
TEST_F(TlsHandshake, Tls12ClientIsRefused) {
  const auto config = pinned_to(client_.pin);
  ASSERT_NE(config, nullptr);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Outcome outcome;
  std::thread server([&] {
    run_server(
        fds[0], [&](gnutls_session_t s) { return config->configure_server_session(s); },
        GNUTLS_NO_TICKETS, {}, outcome);
  });
  gnutls_session_t client = nullptr;
  ASSERT_EQ(gnutls_init(&client, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL), 0);
  ASSERT_EQ(gnutls_priority_set_direct(client, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr), 0);
  gnutls_certificate_credentials_t credentials = nullptr;
  ASSERT_EQ(gnutls_certificate_allocate_credentials(&credentials), 0);
  ASSERT_EQ(gnutls_credentials_set(client, GNUTLS_CRD_CERTIFICATE, credentials), 0);
  gnutls_transport_set_int(client, fds[1]);
  gnutls_handshake_set_timeout(client, kTimeoutMs);
  // Only failure is required on either side; the exact error is not fixed.
  EXPECT_NE(retry<int>([&] { return gnutls_handshake(client); }), 0);
  gnutls_deinit(client);
  gnutls_certificate_free_credentials(credentials);
  // Shutting down before the join lets a server still waiting on this socket return.
  shutdown(fds[1], SHUT_RDWR);
  server.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(outcome.server_handshake, 0);
}

}  // namespace
}  // namespace tw::security
