#include "daemons/registry/core/pairing-activity/ZRUlmaroPairingReport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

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

}  // namespace

// ---- The PEM identity ----

std::optional<Data> ZRPemFileDeviceIdentity::certificateDER() {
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
