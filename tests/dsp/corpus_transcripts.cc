// Copyright 2026 The ORVELT Authors.
//
// Transcripts of the event fuzzer's seeds: the fuzz harness (fuzz/event_fuzzer.cc, built here
// without libFuzzer), with the nanoapp compiled in, runs each seed once in the simulated runtime
// while a recorder listens; the runtime reports every event, release and CHRE call to it.
//
//   corpus_transcripts OUT_DIR SEED...   writes OUT_DIR/<seed name>.orvt for each seed
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_sim/transcript_recorder.h"

using orvelt::sim::TranscriptRecorder;

extern "C" {
int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corpus_transcripts OUT_DIR SEED...\n");
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  const std::string out = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    auto recorder = std::make_unique<TranscriptRecorder>();
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::string error;
    if (recorder->replayable() && !recorder->write(out + "/" + name + ".orvt", &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  return 0;
}
