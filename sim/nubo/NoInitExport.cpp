// A goniometer API library that lacks the initialisation export, under the real file name in a
// folder of its own.
extern "C" unsigned long ulNuboHalvexAPIVersion() {
    return 1;
}
