// The calculator application (its options: run/CalculatorRunner.h).
#include "apps/calculator/interface/AppDelegate.h"
#include "apps/calculator/run/CalculatorRunner.h"

int main(int argc, char** argv) {
  calculator::AppDelegate::registerClass();
  return calculator::runCalculator(argc, argv);
}
