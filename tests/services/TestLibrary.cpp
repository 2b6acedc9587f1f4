// A small library for the loader tests.
extern "C" int lxTestAnswer() {
    return 42;
}
