#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

const platform::log::Logger& daemonLog() { return reg::ZRDaemonLog(); }

std::optional<std::string> stringValue(const Value& value) {
  if (const auto* text = value.asString()) return *text;
  return std::nullopt;
}

// A property of the wrist device's record; a secure reference becomes the stored value.
std::optional<std::string> resolvedProperty(const reg::ZRMutableDevice& device, std::string_view key,
                                            const std::shared_ptr<const reg::ZRSecureDevicePropertyStore>& store) {
  const Value value = device[key].valueOrNull();
  if (reg::ZRSecureDevicePropertyID::isSecurePropertyID(value)) {
    auto resolved = store ? store->securePropertyForValue(value) : std::nullopt;
    return resolved ? stringValue(*resolved) : std::nullopt;
  }
  return stringValue(value);
}

void setIfPresent(Dictionary& dictionary, const char* key, const std::optional<std::string>& value) {
  if (value) dictionary.set(key, Value(*value));
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<BIO, BioFree> readPem(const std::filesystem::path& path) {
  auto contents = platform::files::readFile(path);
  if (!contents.ok()) return nullptr;
  const auto& bytes = contents.value();
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) {
    BIO_free(bio);
    return nullptr;
  }
  return std::unique_ptr<BIO, BioFree>(bio);
}

// A new RSA key and a certificate of it signed by itself, both PEM; nothing on failure.
std::optional<std::string> makeSelfSignedIdentity() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_RSA_gen(2048));
  std::unique_ptr<X509, X509Free> certificate(X509_new());
  if (!key || !certificate) return std::nullopt;
  std::uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return std::nullopt;
  X509_NAME* name = X509_get_subject_name(certificate.get());
  constexpr long kTwentyYears = 20L * 365 * 86400;
  if (X509_set_version(certificate.get(), 2) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kTwentyYears) ||
      X509_set_pubkey(certificate.get(), key.get()) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Phone device identity"),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1 || X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
    return std::nullopt;
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  if (length <= 0 || !text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

// ---- The PEM identity ----

void ZRPemFileDeviceIdentity::makeIfMissing() {
  if (!makeWhenMissing_) return;
  // Only a file that is not there at all is made: one that cannot be read stays as it is.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path_, error);
  if (status.type() != std::filesystem::file_type::not_found) return;
  auto pem = makeSelfSignedIdentity();
  if (!pem) {
    daemonLog().error("Could not make a device identity");
    return;
  }
  std::filesystem::create_directories(path_.parent_path(), error);
  if (auto written = platform::files::writeAtomically(path_, Data(pem->begin(), pem->end()),
                                                      platform::files::DataProtection::None);
      !written.ok()) {
    daemonLog().error("Could not keep the device identity made: %{public}@", written.error().description());
    return;
  }
  daemonLog().log("Made a device identity for this phone");
}

std::optional<Data> ZRPemFileDeviceIdentity::certificateDER() {
  makeIfMissing();
  auto bio = readPem(path_);
  if (!bio) {
    daemonLog().error("Could not retrieve device identity");
    return std::nullopt;
  }
  std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    daemonLog().error("Could not retrieve device certificate");
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) {
    daemonLog().error("Could not retrieve device certificate data");
    return std::nullopt;
  }
  Data out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::optional<Data> ZRPemFileDeviceIdentity::signSHA256(const Data& bytes) {
  makeIfMissing();
  auto bio = readPem(path_);
  if (!bio) {
    daemonLog().error("Could not retrieve device identity");
    return std::nullopt;
  }
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    daemonLog().error("Could not copy private key");
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes.data(), bytes.size()) != 1 || length == 0) {
    daemonLog().error("Could not get signature length");
    return std::nullopt;
  }
  Data signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, bytes.data(), bytes.size()) != 1) {
    daemonLog().error("Could not sign message hash");
    return std::nullopt;
  }
  signature.resize(length);
  return signature;
}

// ---- The data ----

std::shared_ptr<ZRUlmaroPairingReportData> ZRUlmaroPairingReportData::initWithDevice(
    const reg::ZRMutableDevice& device, const std::shared_ptr<const reg::ZRSecureDevicePropertyStore>& secureProperties,
    const ZRUlmaroLocalDeviceInfo& local) {
  auto data = std::make_shared<ZRUlmaroPairingReportData>();
  data->phoneUDID = stringValue(local.properties[ZRDevicePropertyUDID]);
  data->phoneSerial = stringValue(local.properties[reg::ZRDevicePropertySerialNumber]);
  data->phoneIMEI = stringValue(local.properties[ZRDevicePropertyIMEI]);
  data->phoneMEID = stringValue(local.properties[ZRDevicePropertyMEID]);
  data->phoneVersion = local.systemVersion;
  data->watchUDID = resolvedProperty(device, ZRDevicePropertyUDID, secureProperties);
  data->watchSerial = resolvedProperty(device, reg::ZRDevicePropertySerialNumber, secureProperties);
  data->watchVersion = stringValue(device[reg::ZRDevicePropertySystemVersion].valueOrNull());
  return data;
}

Dictionary ZRUlmaroPairingReportData::xmlDictionary() const {
  Dictionary d;
  setIfPresent(d, "UniqueDeviceID", watchUDID);
  setIfPresent(d, "SerialNumber", watchSerial);
  setIfPresent(d, "SystemVersion", watchVersion);
  setIfPresent(d, "CompanionUniqueDeviceID", phoneUDID);
  setIfPresent(d, "CompanionSerialNumber", phoneSerial);
  setIfPresent(d, "CompanionInternationalMobileEquipmentIdentity", phoneIMEI);
  setIfPresent(d, "CompanionMobileEquipmentIdentifier", phoneMEID);
  setIfPresent(d, "CompanionSystemVersion", phoneVersion);
  return d;
}

void ZRUlmaroPairingReportData::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  for (const auto& [key, value] : xmlDictionary()) coder.encodeValue(key, value);
}

std::shared_ptr<ZRUlmaroPairingReportData> ZRUlmaroPairingReportData::initWithCoder(
    platform::archive::KeyedUnarchiver&) {
  return nullptr;
}

// ---- The wrapper ----

std::shared_ptr<ZRUlmaroPairingReportWrapper> ZRUlmaroPairingReportWrapper::initWithUlmaroPairingReportData(
    const ZRUlmaroPairingReportData& data, ZRDeviceIdentity& identity) {
  auto xml = platform::plist::encode(Value(data.xmlDictionary()), platform::plist::Format::Xml);
  if (!xml.ok() || xml.value().empty()) {
    daemonLog().error("Could not serialize Ulmaro pairing report");
    return nullptr;
  }
  auto wrapper = std::make_shared<ZRUlmaroPairingReportWrapper>();
  wrapper->pairingInfoXML = std::move(xml.value());
  auto certificate = identity.certificateDER();
  if (!certificate) daemonLog().error("Can't create device certificate data");
  auto signature = identity.signSHA256(wrapper->pairingInfoXML);
  if (!certificate || !signature) {
    daemonLog().error("Ulmaro pairing report is not properly signed- failing to init");
    return nullptr;
  }
  wrapper->phoneCertificate = std::move(*certificate);
  wrapper->phoneSignature = std::move(*signature);
  return wrapper;
}

Dictionary ZRUlmaroPairingReportWrapper::xmlDictionary() const {
  return Dictionary{{"PairingInfoXML", Value(pairingInfoXML)},
                    {"CompanionDeviceCertificate", Value(phoneCertificate)},
                    {"CompanionDeviceSignature", Value(phoneSignature)}};
}

platform::Result<Data> ZRUlmaroPairingReportWrapper::body() const {
  return platform::plist::encode(Value(xmlDictionary()), platform::plist::Format::Xml);
}

void ZRUlmaroPairingReportWrapper::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  coder.encodeData("PairingInfoXML", pairingInfoXML);
  coder.encodeData("CompanionDeviceCertificate", phoneCertificate);
  coder.encodeData("CompanionDeviceSignature", phoneSignature);
}

std::shared_ptr<ZRUlmaroPairingReportWrapper> ZRUlmaroPairingReportWrapper::initWithCoder(
    platform::archive::KeyedUnarchiver&) {
  return nullptr;
}

}  // namespace quellind
