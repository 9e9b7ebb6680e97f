#pragma once
// Sections of a control file that no part of the model reads. Every object finds its
// section by its name; a misspelt header ("[LayerdSnowModel]") is then simply not found,
// and where the section is optional its sub-model runs on its defaults without a word. Once
// the run is built, the headers of the file are compared with the names the model knows:
// those its objects looked for in this run and the fixed names of every section it reads.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/diagnostics_log.h"

namespace tolvo {

// The section headers of a control file, in their order: the first token of a line when
// it is enclosed in square brackets.
std::vector<std::string> SectionHeaders(const std::string& path);

// Of `candidates`, the name nearest to `name` by edit distance (letters compared without
// case); "" without candidates.
std::string NearestName(std::string_view name, const std::set<std::string, std::less<>>& candidates);

// Writes "WARNING: " for every header of the file at `path` that is neither in `sought`
// nor a fixed name of the model's sections, with the nearest name the model knows.
void WarnUnknownSections(DiagnosticsLog& log, const std::string& path, const std::set<std::string, std::less<>>& sought);

}  // namespace tolvo
