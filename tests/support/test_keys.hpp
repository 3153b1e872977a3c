// Fixed keys for the trailer tests, as `openssl genpkey` and `openssl pkey -pubout` wrote them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quv_package::testing_support {

inline constexpr std::string_view signing_key_a =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIBVn6308vuQUwt90JJrrTifokZhwsb/6ZnkCX65P+o9A\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr std::string_view public_key_a =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA5S7g3OU7tfJnZ7dtkR2PTi4Z/GDVSNUJvVyyOgzPB20=\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr std::string_view signing_key_b =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIMD5FqREiFbDmcnJOxYGyoehM4nzQX2DRH4RXwky3a+E\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr std::string_view public_key_b =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAF8tVZoM3efpnGDCTn4VLmlG97mnGhO6gWGFZjXYKeuI=\n"
    "-----END PUBLIC KEY-----\n";
// A P-256 public key: PEM and well formed, but not Ed25519.
inline constexpr std::string_view ec_public_key =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUPViyUQEPGJdtbjw3X2Wdl91Ekmt\n"
    "1qVhcg0fiDq6q0tRW8PJAPR1qnjbjwzhyCGzleO6HP8CYIjEYNn+9/Sk7w==\n"
    "-----END PUBLIC KEY-----\n";
// `signing_key_a` encrypted with the password "x".
inline constexpr std::string_view encrypted_key =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAi+xb4dgCyPxgICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEEALHMhCeMh1EvHlrzaDIv3EEQINK\n"
    "3YtzWQNnXYBCVwg9SwcoAePpcO+RTd2RIX9VsrnLyqXi5rkn+xrRIuaBKsK6Ri4w\n"
    "M0Z8e512eQNuqCM9zzg=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

[[nodiscard]] inline std::span<const std::uint8_t> pem_bytes(std::string_view pem) {
  return {reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()};
}

}  // namespace quv_package::testing_support
