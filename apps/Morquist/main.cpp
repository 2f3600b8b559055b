// The field-test application (its options: run/MorquistRunner.h).
#include "apps/Morquist/app/MorquistApplication.h"
#include "apps/Morquist/run/MorquistRunner.h"

int main(int argc, char** argv) {
  morquist::MorquistApplication::registerClass();
  return morquist::runMorquist(argc, argv);
}
