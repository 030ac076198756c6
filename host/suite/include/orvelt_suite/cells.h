// Copyright 2026 The ORVELT Authors.
//
// The standard battery as cells: for each sensor a set of short sessions, each with a stable
// key (gyro/rate/200hz, accel/batch/50hz-10s), its session text (what orvelt-sim reruns alone
// when the cell fails) and the rule of its own that the runner judges besides the profile.
#ifndef ORVELT_SUITE_CELLS_H_
#define ORVELT_SUITE_CELLS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvelt::suite {

enum class Reporting { kContinuous, kOnChange, kOneShot };

//! A sensor as the battery sees it: what it is called, how fast it goes, how it reports.
struct SuiteSensor {
  uint8_t type = 0;
  std::string name;      //!< the session's short name (gyro, accel-uncal)
  double fastestHz = 0;  //!< the fastest rate it accepts
  Reporting reporting = Reporting::kContinuous;
};

//! What a cell checks beyond the profile.
enum class CellKind {
  kRate,        //!< streaming at one rate
  kBatch,       //!< batching with a long latency
  kRateChange,  //!< fastest to slowest and back, without a release
  kRelease,     //!< nothing after release but within the grace; status disabled
  kForwarding,  //!< nothing while forwarding is off
  kOneShot,     //!< at most one occurrence, then done
  kOnChange,    //!< no sample without a change
  kTwoClients,  //!< the last request wins, and both clients see every answer and the stream
  kSession,     //!< a session of one's own (a sweep's): every sensor's checks; nothing seen fails
};

//! One session line of a cell. client 1 is a second connection (device links only); mark
//! names the line for the cell's rule.
struct CellLine {
  std::string text;
  int client = 0;
  std::string mark;
};

struct Cell {
  std::string key;
  SuiteSensor sensor;
  CellKind kind = CellKind::kRate;
  double hz = 0;           //!< the rate asked for (the fast one of a rate change)
  double otherHz = 0;      //!< the slow rate of a rate change; the other client's faster rate
  uint64_t latencyNs = 0;  //!< the latency asked for
  std::vector<CellLine> lines;
  uint64_t durationNs = 0;  //!< the time its runs take, for the estimate
};

//! The battery's streaming rates, before they are clamped to a sensor's range.
const std::vector<double> &batteryRates();
//! The slowest rate the battery asks of any sensor.
constexpr double kSlowestHz = 1;

//! How a rate is written in a key: 200hz, 12.5hz.
std::string rateWord(double hz);

//! Every cell of the battery for these sensors, in order. setup lines go at the start of each
//! cell (e.g. an imperfect simulated sensor); twoClients adds the cells that need a second
//! connection.
std::vector<Cell> generateCells(const std::vector<SuiteSensor> &sensors,
                                const std::vector<std::string> &setup, bool twoClients);

//! A session of one's own as a cell: its lines as they are, judged by every sensor's summary
//! checks, and failing when no batch arrived at all.
Cell sessionCell(const std::string &key, const std::string &text);

//! A cell as a session file for orvelt-sim: a header naming it, then its lines. Lines of a
//! second client are comments: a single session cannot send them.
std::string sessionText(const Cell &cell);

//! The sensors whose short names are in the comma-separated list; all when it is empty. False
//! (and which name is unknown in *error) when a name is not among them.
bool selectSensors(std::vector<SuiteSensor> *sensors, const std::string &list, std::string *error);

}  // namespace orvelt::suite

#endif  // ORVELT_SUITE_CELLS_H_
