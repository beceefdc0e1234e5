// Pick files and map inputs of the waveform pictures: the picks of traces, new and moved picks
// written back into a pick file, and the map files, stations and events of `qel plot map`.
#pragma once

#include "tools/common/waveplot.h"

#include <string>
#include <vector>

namespace qelplot {

// Every pick of the file, unassociated or of an event. False with the reason.
bool ReadPickMarks(const std::string& path, std::vector<PickMark>* out, std::string* err);

// Adds an unassociated pick of the trace's station, location and channel to the file (made when
// missing), keeping everything else in it. False with the reason.
bool AddPick(const std::string& path, const Trace& trace, double t, const std::string& phase, std::string* err);

// Moves the pick of the file that matches (codes, phase, time within 1e-5 s) to tNew, everything
// else kept: a pick of an event through the appender (the event replaced by its name), an
// unassociated one by writing the graph read back whole. Either way the previous content stays
// as FILE.old. False with the reason (no such pick among others).
bool MovePick(const std::string& path, const PickMark& pick, double tNew, std::string* err);

// The features of map files, as lines and markers in their colours.
bool ReadMapLines(const std::string& path, std::vector<MapLine>* out, std::string* err);
// The stations of a station file, one per station code (its first channel's position).
bool ReadStations(const std::string& path, std::vector<MapStation>* out, std::string* err);
// The events of a pick file at their preferred solutions (the event's own position when it has
// none), with the solution's magnitude.
bool ReadEvents(const std::string& path, std::vector<MapEvent>* out, std::string* err);

}  // namespace qelplot
