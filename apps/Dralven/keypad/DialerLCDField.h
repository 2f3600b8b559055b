// The display of a dialer: the protocol every dialer's number display answers, its
// delegate, and the text formatter the displays share.
//
// Contract:
// - PHFormatDialerLCDText drops one leading ";" or "," and formats the rest as a phone
//   number for the network's country, or shows it as typed when there is no country.
#pragma once

#include <memory>
#include <string>

namespace dralven {

std::string PHFormatDialerLCDText(const std::string& text, const std::string& networkCountry);

class DialerLCDFieldProtocol;

class DialerLCDFieldDelegate {
 public:
  virtual ~DialerLCDFieldDelegate() = default;
  virtual void dialerLCDFieldTextDidChange(DialerLCDFieldProtocol&) {}
  virtual void dialerFieldStringWasPasted(DialerLCDFieldProtocol&, const std::string&) {}
  virtual void setDeleteButtonAlpha(double) {}
};

class DialerLCDFieldProtocol {
 public:
  virtual ~DialerLCDFieldProtocol() = default;
  virtual std::string text() const = 0;
  virtual void insertStringAtCurrentPosition(const std::string& s) { insertStringAtCurrentPosition(s, false); }
  virtual void insertStringAtCurrentPosition(const std::string& s, bool deletingPreviousCharacter) = 0;
  virtual void setText(const std::string& text, bool needsFormat) = 0;
  virtual void deleteCharacter() = 0;
  virtual bool inCallMode() const = 0;
  virtual void setInCallMode(bool inCallMode) = 0;
  virtual bool highlighted() const = 0;
  virtual void setHighlighted(bool highlighted) = 0;
  virtual void setDelegate(std::weak_ptr<DialerLCDFieldDelegate> delegate) = 0;
  virtual void endEditing() {}
};

}  // namespace dralven
