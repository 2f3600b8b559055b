// The find-me program of the pairing support services, run by the find-locally alert when
// the phone is rung with its torch. This phone has nothing more to wake for it.
int main() { return 0; }
