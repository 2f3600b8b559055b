// A screen that shows one title in the content-unavailable placeholder; made by class name
// (the application registers it as "VMContentUnavailableViewController") for whoever
// embeds the voicemail interface.
//
// Contract:
// - Made with no style, it uses style 1; its title is empty until set.
// - The placeholder is made on first read with the title and style of that moment; a
//   title set afterwards is kept but does not change it.
// - The view is white and holds the placeholder edge to edge by four active constraints.
#pragma once

#include <memory>
#include <string>

#include "apps/Dralven/common/PHViewController.h"
#include "platform/ui/Controllers.h"

namespace dralven {

inline constexpr const char* kVMContentUnavailableViewControllerClass = "VMContentUnavailableViewController";

class VMContentUnavailableViewController : public platform::ui::UIViewController {
 public:
  explicit VMContentUnavailableViewController(unsigned long style = 1) : style_(style) {}
  std::string className() const override { return kVMContentUnavailableViewControllerClass; }
  unsigned long contentUnavailableStyle() const { return style_; }
  const std::string& contentUnavailableTitle() const { return title_; }
  void setContentUnavailableTitle(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<PHContentUnavailableView>& contentUnavailableView();
  void loadView() override;
  // Registers the class under its name with the toolkit's controller factory.
  static void registerClass();

 private:
  unsigned long style_;
  std::string title_;
  std::shared_ptr<PHContentUnavailableView> contentView_;
};

}  // namespace dralven
