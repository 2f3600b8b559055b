// The standard views: labels, image views, scroll views, stack views, text fields and
// text views, and the controls with their target-action on control events, each in its
// own header; this one includes them all.
#pragma once

#include "platform/ui/UILabel.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UIStepper.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/UIStackView.h"
#include "platform/ui/UITextInputTraits.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
