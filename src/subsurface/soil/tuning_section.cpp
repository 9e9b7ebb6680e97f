/*
 * Reads the "key = number" lines of a tuning section from the reader's control file, handing each
 * to a callback, and parses the first word after the "=" of such a line as a number.
 */
#include "subsurface/soil/tuning_section.h"

#include <optional>
#include <sstream>

#include "framework/control_file_stream.h"
#include "framework/modelobject.h"

namespace tolvo {

void ReadTuningLines(modelobject& reader, const std::function<void(const std::string&)>& take) {
  ControlFileStream& file = reader.control_file();
  for (;;) {
    bool had_line_end = false;
    const std::optional<std::string> line = file.ReadLine(had_line_end);
    if (!line) return;
    std::string text = *line;
    // Strips the CR of a CRLF line end, so that a header or blank line with CR still matches the
    // tests below.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::size_t first = text.find_first_not_of(" \t");
    // An empty or blank-only line, or the next "[" header, ends the section; that line has already
    // been read and is not handed on.
    if (first == std::string::npos || text[first] == '[') return;
    text.erase(0, first);
    take(text);
    // A line without a line end was the file's last, so no further read is tried.
    if (!had_line_end) return;
  }
}

double TuningValue(modelobject& reader, const std::string& line, std::string_view section, std::string_view key) {
  const std::size_t eq = line.find('=');
  // Without "=" the stream is empty and the token stays empty; otherwise only the first
  // blank-separated word counts, so "k = 0.5 mm" gives "0.5".
  std::istringstream in(eq == std::string::npos ? std::string() : line.substr(eq + 1));
  std::string token;
  in >> token;
  const std::optional<double> value = ParseDoublePrefix(token);
  if (!value) reader.ControlFileValueError(section, key, token, "a number after \"=\"");
  return *value;
}

}  // namespace tolvo
