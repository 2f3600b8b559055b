// The set-up page that holds the wrist-selection view inside the flow: the engine puts it
// behind the page shown after the pairing page (so Back leads to the wrist or restore
// choice), or pushes it when the watch is updated inside the flow. From the restore
// choice it goes on to the restore selection; from the wrist choice, on the left wrist to
// the page order's next page, on the right to the crown page. Back from the wrist choice
// returns to the restore choice; Back from there asks whether to start over. The view
// opens on the restore choice when the page's view loads.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/TRVKivraWristSelectionView.h"

namespace vazuda {

class TRVGuidrelWristSelectionController : public TRVGuidrelPage, public TRVKivraWristSelectionViewDelegate {
 public:
  TRVGuidrelWristSelectionController();
  std::string className() const override { return "TRVGuidrelWristSelectionController"; }
  TRVAppServices wristSelectionServices() const override { return appServices(); }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  void returnToBackupRestoreChoice();
  void returnToWristSelection();
  void returnToRestoreChoice();
  // The question whether to start the set-up over.
  void back();

  void donePickedLeftArm(bool left) override;
  void proceedToRestore() override;
  void selectedRestoreChoice() override;

  const std::shared_ptr<TRVKivraWristSelectionView>& wristSelectionView() const { return view_; }

 private:
  std::shared_ptr<TRVKivraWristSelectionView> view_;
};

}  // namespace vazuda
