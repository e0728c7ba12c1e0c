// The shared sample corpus, built into this module's tests.
#include "xcdr/sampleCorpus.cpp"
