// Copyright 2026 The ORVELT Authors.
//
// orvelt.noise's compiled half: the Allan deviation and its figures from the noise library,
// so that Python reads a stream's noise by the same rule as the summary and the checks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>

#include "bindings.h"
#include "orvelt_noise/allan.h"

namespace orvelt::python {

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Scales only the density, the bias instability and the rate random walk, each by its own factor
// from dataSheetUnits, and puts the unit beside it. Slopes and times pass through unchanged. The
// other figures are filled in whatever known says.
py::dict figuresDict(const noise::NoiseFigures &f, uint8_t sensorType) {
  const noise::DataSheetUnits units = noise::dataSheetUnits(sensorType);
  py::dict d;
  d["known"] = f.known;
  d["samples"] = f.samples;
  d["interval_s"] = f.intervalS;
  d["density"] = f.density * units.densityScale;
  d["densityUnit"] = units.density;
  d["whiteSlope"] = f.whiteSlope;
  d["biasInstability"] = f.biasInstability * units.instabilityScale;
  d["biasInstabilityUnit"] = units.instability;
  d["biasInstabilityTau_s"] = f.biasInstabilityTauS;
  d["biasInstabilityAtEnd"] = f.biasInstabilityAtEnd;
  // None stands for a figure that is not known, so it cannot be read as a measured 0. Both arms
  // are wrapped in py::object because the conditional needs one common type.
  d["rateRandomWalk"] = f.rateRandomWalkKnown
                            ? py::object(py::float_(f.rateRandomWalk * units.randomWalkScale))
                            : py::object(py::none());
  d["rateRandomWalkUnit"] = units.randomWalk;
  d["longSlope"] = f.longSlope;
  return d;
}

// Copies into a new array that owns its memory, so the vector may go afterwards. It creates a
// Python object, so the caller must hold the GIL.
template <typename T>
py::array_t<T> column(const std::vector<T> &values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

}  // namespace

void bindNoise(py::module_ &m) {
  m.def(
      "allan_noise",
      [](const Array &values, double intervalS, int sensorType) {
        if (values.ndim() != 1) {
          throw py::value_error("values must be one-dimensional");
        }
        // Written as a negation so that NaN, which fails every comparison, is refused too.
        if (!(intervalS > 0)) {
          throw py::value_error("interval_s must be above 0");
        }
        // Checked before the casts to uint8_t below, which would turn 256 into 0.
        if (sensorType < 0 || sensorType > 255) {
          throw py::value_error("sensor_type must be 0 to 255");
        }
        const size_t n = static_cast<size_t>(values.size());
        std::vector<noise::AllanPoint> curve;
        {
          // Only the array's raw doubles are read in this scope, and values keeps them alive. The
          // GIL is back before the dict and the arrays are built.
          py::gil_scoped_release release;
          curve = noise::allanDeviation(values.data(), n, intervalS);
        }
        const noise::DataSheetUnits units = noise::dataSheetUnits(static_cast<uint8_t>(sensorType));
        // A deviation carries the same unit as the bias instability, hence that factor for adev
        // and both its bounds. Without a data sheet unit the factor is 1.
        const double scale = units.density.empty() ? 1.0 : units.instabilityScale;
        py::dict columns;
        std::vector<uint64_t> m;
        std::vector<double> tau, adev, low, high, edf;
        for (const noise::AllanPoint &p : curve) {
          m.push_back(p.m);
          tau.push_back(p.tauS);
          adev.push_back(p.adev * scale);
          low.push_back(p.low95 * scale);
          high.push_back(p.high95 * scale);
          edf.push_back(p.edf);
        }
        columns["m"] = column(m);
        columns["tau_s"] = column(tau);
        columns["adev"] = column(adev);
        columns["low95"] = column(low);
        columns["high95"] = column(high);
        columns["edf"] = column(edf);
        // Takes the unscaled curve, since figuresDict applies the factors itself; scaled points
        // would be converted twice.
        const noise::NoiseFigures f = noise::characterise(curve, n, intervalS);
        return py::make_tuple(columns, figuresDict(f, static_cast<uint8_t>(sensorType)),
                              units.density.empty() ? "" : units.instability);
      },
      py::arg("values"), py::arg("interval_s"), py::arg("sensor_type") = 0,
      "The overlapping Allan deviation of values sampled every interval_s seconds (columns: m, "
      "tau_s, adev, low95, high95, edf), its figures, and the unit adev is in: a data sheet's "
      "for sensor_type's values, else the values' own (empty).");
}

}  // namespace orvelt::python
