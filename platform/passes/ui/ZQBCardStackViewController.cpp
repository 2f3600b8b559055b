/*
 * Builds the list of cards from two sources, the local pass library and the payment-pass agent,
 * and draws it as an overlapping stack with one pass optionally pulled to the front. A reload
 * reads both sources on a background queue, then merges, compares and stores the result on the
 * main queue. The present methods first check that the pass is held, then set front_ and go
 * through show, which records the presentation and pushes entries and front to the view. Calls
 * made before viewDidLoad are just recorded, and viewDidLoad shows them once the labels exist. The
 * view works out positions with one shared function, so its labels and its drawn cards stay
 * aligned.
 */
#include "platform/passes/ui/ZQBCardStackViewController.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBPassLibrary.h"

namespace platform::passes {

namespace {

const log::Logger& stackLog() { return log::Logger::get("com.orvek.passes", "CardStack"); }

// Each card is 190 high but the next starts 64 further down, so the top 64 points, where the title
// sits, stay visible.
constexpr double kCardHeight = 190, kCardOverlap = 64, kCardMargin = 16, kCardTop = 100;

// Where each card lies: the pass in front at the top, the others below it in their order.
std::vector<double> cardTops(const std::vector<ZQBCardStackEntry>& entries, const std::optional<std::string>& front) {
  // The result runs parallel to entries. Without a front pass three cards lie at 100, 164 and 228.
  // With the second one in front it lies at 100, and the others at 100 + 190 + 24 = 314 and 378,
  // because the front card takes no step in the row below. A front ID that matches no entry still
  // leaves the gap at the top.
  std::vector<double> tops;
  double next = kCardTop + (front ? kCardHeight + 24 : 0);
  for (const auto& entry : entries) {
    if (front && entry.uniqueID == *front) {
      tops.push_back(kCardTop);
    } else {
      tops.push_back(next);
      next += kCardOverlap;
    }
  }
  return tops;
}

// The agent's cards for the wrist device, none when the agent did not answer.
std::optional<std::vector<ZQBCardStackEntry>> agentCards() {
  // An empty list and no list mean different things to the reload: an empty one removes the
  // payment cards shown so far, while nullopt keeps them. The connection is resumed before the
  // first call and invalidated on both paths.
  auto connection = ipc::Connection::create(kZQBCompanionServerMachServiceName);
  ipc::Client<ZQBCompanionServerProtocol> agent(connection, std::chrono::milliseconds(5000));
  connection->resume();
  std::optional<std::vector<ZQBCardStackEntry>> cards;
  if (auto ids = agent.call(ZQBCompanionServerProtocol::kPaymentPassUniqueIDs); ids.ok()) {
    cards.emplace();
    for (const auto& id : *ids) {
      auto info = agent.call(ZQBCompanionServerProtocol::kPaymentPassWithUniqueID, id);
      // The ID stands in as title when the details cannot be had, so a failed lookup costs a card
      // its name but not its place in the stack.
      std::string title = id;
      if (info.ok() && *info) title = (**info).get(kZQBPassInfoDescriptionKey).stringValue(id);
      cards->push_back({id, title, true});
    }
  } else {
    stackLog().error("The payment-pass agent did not list its cards: %{public}@", ids.error());
  }
  connection->invalidate();
  return cards;
}

// A card's colour, the same for the same pass on every launch.
ui::UIColor cardColor(const ZQBCardStackEntry& entry) {
  // This is 32-bit FNV-1a, written out because std::hash need not give the same value from one run
  // to the next. The unsigned char keeps bytes above 127 from being sign-extended into the hash.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : entry.uniqueID) hash = (hash ^ c) * 16777619u;
  const double hue = (hash % 360) / 360.0;
  // The cosine keeps a channel between 0.05 and 0.65. Payment cards squeeze that further, to a
  // green of about 0.16 to 0.34 and a blue of 0.32 to 0.56 over a fixed red, so they share a dark
  // blue look and still differ from one another.
  auto channel = [hue](double offset) { return 0.35 + 0.3 * std::cos(2 * M_PI * (hue + offset)); };
  return entry.paymentCard ? ui::UIColor::colorWithRGBA(0.12, 0.14 + channel(0) * 0.3, 0.3 + channel(0.3) * 0.4)
                           : ui::UIColor::colorWithRGBA(channel(0), channel(1.0 / 3), channel(2.0 / 3));
}

ZQBCardStackViewController::CardSource& defaultCardSource() {
  // A function-local static is built on first use, so a test may set it without depending on the
  // order in which globals are initialised.
  static ZQBCardStackViewController::CardSource source;
  return source;
}

}  // namespace

void ZQBCardStackViewController::setDefaultCardSourceForTesting(CardSource source) {
  // The constructor copies this value, so stacks that already exist keep the source they were made
  // with.
  defaultCardSource() = std::move(source);
}

void ZQBCardStackView::setEntries(std::vector<ZQBCardStackEntry> entries, std::optional<std::string> front) {
  entries_ = std::move(entries);
  front_ = std::move(front);
  // The labels are rebuilt from scratch, so labels_[i] belongs to entries_[i]. layoutSubviews
  // indexes the tops by label and relies on that pairing.
  for (auto& label : labels_) label->removeFromSuperview();
  labels_.clear();
  for (const auto& entry : entries_) {
    auto label = std::make_shared<ui::UILabel>();
    label->setText(entry.title + (entry.paymentCard ? "  ·  on the watch" : ""));
    label->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold));
    label->setTextColor(ui::UIColor::whiteColor());
    label->setAccessibilityIdentifier("card-" + entry.uniqueID);
    addSubview(label);
    labels_.push_back(label);
  }
  setNeedsLayout();
}

// The entries and their labels stay; without a front pass cardTops closes the gap and puts the
// cards back in one even row.
void ZQBCardStackView::gotoBaseTestState() { front_.reset(); setNeedsLayout(); }

void ZQBCardStackView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double width = bounds().size.width - 2 * kCardMargin;
  const auto tops = cardTops(entries_, front_);
  // The label is inset 16 points from both card edges. With bounds 320 wide the card spans 16 to
  // 304 and the label 32 to 288.
  for (std::size_t i = 0; i < labels_.size(); ++i) labels_[i]->setFrame({kCardMargin + 16, tops[i] + 14, width - 32, 24});
}

void ZQBCardStackView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  cairo_t* cr = ctx.cairo();
  const double width = bounds().size.width - 2 * kCardMargin;
  auto card = [&](double y, const ui::UIColor& color) {
    const double r = 12, x = kCardMargin, h = kCardHeight;
    // Starting a new sub-path keeps cairo from drawing a line from an earlier current point to the
    // first arc. The four arcs run clockwise from the top right corner, and cairo joins them with
    // the straight edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + width - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, y, 0, y + h);
    // The lighter top shade is capped at 1, the upper end of cairo's colour range.
    cairo_pattern_add_color_stop_rgb(shade, 0, std::min(1.0, color.red + 0.15), std::min(1.0, color.green + 0.15),
                                     std::min(1.0, color.blue + 0.15));
    cairo_pattern_add_color_stop_rgb(shade, 1, color.red, color.green, color.blue);
    cairo_set_source(cr, shade);
    // The path has to outlive the fill, because the stroke below outlines the same shape.
    cairo_fill_preserve(cr);
    // cairo holds its own reference to the source pattern, so the local one can be dropped before
    // the stroke.
    cairo_pattern_destroy(shade);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
  // Back to front, so each card lies over the one above it, and the front pass over all.
  const auto tops = cardTops(entries_, front_);
  // Two passes over the same entries: the first skips the front pass and the second draws it
  // alone, whatever its index is. Without a front pass the second loop draws nothing.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!front_ || entries_[i].uniqueID != *front_) card(tops[i], cardColor(entries_[i]));
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (front_ && entries_[i].uniqueID == *front_) card(tops[i], cardColor(entries_[i]));
}

ZQBCardStackViewController::ZQBCardStackViewController() : cardSource_(defaultCardSource()) { setTitle("Passes"); }

void ZQBCardStackViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::colorWithWhite(0.06));
  stack_ = std::make_shared<ZQBCardStackView>();
  stack_->setFrame(view()->bounds());
  stack_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  view()->addSubview(stack_);
  auto heading = std::make_shared<ui::UILabel>();
  heading->setText("Passes");
  heading->setFont(ui::UIFont::systemFontOfSize(32, ui::UIFontWeight::Bold));
  heading->setTextColor(ui::UIColor::whiteColor());
  heading->setFrame({kCardMargin, 28, 300, 40});
  view()->addSubview(heading);
  count_ = std::make_shared<ui::UILabel>();
  count_->setTextColor(ui::UIColor::lightGrayColor());
  count_->setFont(ui::UIFont::systemFontOfSize(15));
  count_->setFrame({kCardMargin + 180, 40, view()->bounds().size.width - 2 * kCardMargin - 180, 24});
  count_->setTextAlignment(ui::NSTextAlignment::Right);
  view()->addSubview(count_);
  overlay_ = std::make_shared<ui::UILabel>();
  overlay_->setTextColor(ui::UIColor::whiteColor());
  overlay_->setFont(ui::UIFont::systemFontOfSize(15));
  overlay_->setNumberOfLines(0);
  overlay_->setAccessibilityIdentifier("card-stack-presentation");
  overlay_->setFrame({kCardMargin, 70, view()->bounds().size.width - 2 * kCardMargin, 22});
  view()->addSubview(overlay_);
  // Set after the labels and the stack view exist, because show touches them as soon as this flag
  // is true. The call below then applies whatever was presented before the view was loaded.
  loaded_ = true;
  show(presentation_);
}

void ZQBCardStackViewController::presentOffscreenAnimated(bool) { onScreen_ = false; }

void ZQBCardStackViewController::presentInitialState() {
  // Clears the front pass and the presentation but keeps the entries and the outdated mark, so
  // this does not cause a reload.
  onScreen_ = true;
  front_.reset();
  show(std::nullopt);
}

void ZQBCardStackViewController::reloadPassesWithCompletion(std::function<void(ZQBCardStackReload)> completion) {
  // shared_from_this needs the controller to be owned by a shared_ptr. The weak pointer lets it be
  // released while the reload is still running.
  std::weak_ptr<ZQBCardStackViewController> weak =
      std::static_pointer_cast<ZQBCardStackViewController>(shared_from_this());
  // The source is copied here so that the background block reads no member of the controller. An
  // empty source falls back to the real agent.
  CardSource source = cardSource_ ? cardSource_ : CardSource(agentCards);
  dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([weak, source, completion] {
    std::vector<ZQBCardStackEntry> library;
    for (const auto& pass : ZQBPassLibrary().passes()) {
      if (pass->isPaymentPass()) continue;  // the agent's cards come from the agent
      library.push_back({pass->uniqueID(), pass->localizedDescription(), false});
    }
    auto cards = source();
    dispatch::Queue::main()->async([weak, library, cards, completion] {
      auto self = weak.lock();
      // Once the controller is gone the result is dropped, and completion is not called.
      if (!self) return;
      std::vector<ZQBCardStackEntry> entries = library;
      if (cards) {
        entries.insert(entries.end(), cards->begin(), cards->end());
      } else {
        // Without an answer the payment cards shown so far are carried over, while the library
        // part is still replaced by what was just read.
        for (const auto& e : self->entries_)
          if (e.paymentCard) entries.push_back(e);
      }
      // Compared before the move below, and by ID, title, kind and order, so a renamed or
      // reordered card counts as a change too.
      const bool changed = entries != self->entries_;
      self->entries_ = std::move(entries);
      // Cleared before show, which writes the count only when the passes are current. It is
      // cleared after a failed agent call too, so another reload needs setPassesAreOutdated or a
      // direct call.
      self->outdated_ = false;
      // A pass that has left the stack cannot stay in front. The presentation is kept as it was,
      // even if it names that pass.
      if (self->front_ && !self->holds(*self->front_)) self->front_.reset();
      self->show(self->presentation_);
      stackLog().log("Reloaded %{public}zu passes%{public}s", self->entries_.size(), cards ? "" : " (the agent did not answer)");
      // Failed takes precedence over Changed: when the agent is silent but the library gained a
      // pass, the answer is Failed although the new pass is shown.
      if (completion) completion(!cards ? ZQBCardStackReload::Failed
                                 : changed ? ZQBCardStackReload::Changed
                                           : ZQBCardStackReload::Unchanged);
    });
  });
}

void ZQBCardStackViewController::updatePassesIfNecessaryWithCompletion(std::function<void()> block) {
  // With current passes the block runs before this method returns, otherwise later on the main
  // queue. The outcome of the reload is not passed on, so the block runs after a failed one as
  // well.
  if (!outdated_) return block();
  reloadPassesWithCompletion([block](ZQBCardStackReload) { block(); });
}

bool ZQBCardStackViewController::holds(const std::string& uniqueID) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.uniqueID == uniqueID; });
}

void ZQBCardStackViewController::show(std::optional<ZQBCardStackPresentation> presentation) {
  // The argument is taken by value because callers hand in presentation_ itself, which this line
  // overwrites.
  presentation_ = std::move(presentation);
  if (!loaded_) return;
  stack_->setEntries(entries_, front_);
  // Shown once the passes were read: what a reader waits for.
  if (!outdated_) {
    // The identifier appears with the first finished reload. If the passes are marked outdated
    // later, the label keeps its last count until the next reload.
    count_->setAccessibilityIdentifier("card-stack-loaded");
    count_->setText(std::to_string(entries_.size()) + (entries_.size() == 1 ? " pass" : " passes"));
  }
  overlay_->setText(presentation_ ? presentation_->kind + ": " + presentation_->subject : "");
}

bool ZQBCardStackViewController::presentPassWithUniqueID(const std::string& uniqueID, bool, bool persistentEmulation) {
  if (!holds(uniqueID)) return false;
  // Set before show, which hands front_ to the stack view. The animation flag has no effect here.
  front_ = uniqueID;
  show(ZQBCardStackPresentation{persistentEmulation ? "emulating" : "pass", uniqueID});
  return true;
}

bool ZQBCardStackViewController::presentPassDetailsForUniqueID(const std::string& uniqueID) {
  if (!holds(uniqueID)) return false;
  front_ = uniqueID;
  show(ZQBCardStackPresentation{"details", uniqueID});
  return true;
}

bool ZQBCardStackViewController::presentActionControllerForPass(const std::string& uniqueID, std::int64_t actionType) {
  if (!holds(uniqueID)) return false;
  front_ = uniqueID;
  show(ZQBCardStackPresentation{"action " + std::to_string(actionType), uniqueID});
  return true;
}

bool ZQBCardStackViewController::presentPassForUpdateNotificationIdentifier(const std::string& identifier) {
  // An update notification names the pass it is about.
  return presentPassWithUniqueID(identifier, true);
}

void ZQBCardStackViewController::presentTransactionDetailsForTransactionIdentifier(const std::string& identifier) {
  // The identifier names a transaction and not a pass, so it is not checked against the entries,
  // and the front pass stays where it is.
  show(ZQBCardStackPresentation{"transaction", identifier});
}

void ZQBCardStackViewController::presentTransactionDetailsForServiceIdentifier(const std::string& identifier) {
  show(ZQBCardStackPresentation{"transaction of service", identifier});
}

bool ZQBCardStackViewController::presentAutomaticPresentationControllerForPass(const std::string& uniqueID) {
  if (!holds(uniqueID)) return false;
  // Unlike the other pass screens, this one leaves front_ alone, so the card order does not move.
  show(ZQBCardStackPresentation{"automatic presentation", uniqueID});
  return true;
}

void ZQBCardStackViewController::addValueAddedServicePassWithIdentifier(const std::string& identifier) {
  show(ZQBCardStackPresentation{"add value-added-service pass", identifier});
}

void ZQBCardStackViewController::presentPaymentSetupInMode(std::int64_t mode, const std::optional<std::string>& referrer) {
  show(ZQBCardStackPresentation{"payment-setup", "mode " + std::to_string(mode) + (referrer ? " referrer " + *referrer : "")});
}

bool ZQBCardStackViewController::presentDefaultPaymentPass() {
  // A reload puts the agent's cards after the library's in the agent's order, so this picks the
  // agent's first card. Without a payment card nothing changes and the answer is false.
  for (const auto& e : entries_)
    if (e.paymentCard) return presentPassWithUniqueID(e.uniqueID, true);
  return false;
}

// Removes the text over the stack; a pass in front stays in front.
void ZQBCardStackViewController::dismissPresentation() { show(std::nullopt); }

}  // namespace platform::passes
