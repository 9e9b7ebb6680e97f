/*
 * Counts the keywords of the routing description on its first reading and logs their totals.
 * CountDescriptionKeywords reads control-file lines until one holds none of the keywords. That
 * line ends the description, unless LooksLikeEntry takes it for an entry with a misspelt keyword,
 * which is fatal. All totals are substring counts over whole lines, so LogDescriptionSummary
 * derives the tributary and channel totals from raw counts, not from parsed entries.
 * CountSubstring also serves the second reading, which counts the keywords of one block.
 */
#include "routing/routing_description.h"

#include <cassert>
#include <cctype>
#include <optional>
#include <string>

#include "framework/control_file_stream.h"
#include "framework/diagnostics_log.h"
#include "framework/error_code.h"

namespace tolvo {
namespace {

bool Contains(std::string_view text, std::string_view pattern) { return text.find(pattern) != std::string_view::npos; }

// Whether a line has the form of an entry, a word, a code and "(" or "=" ("QL 1 (kh=..."):
// a line that ends the description by a misspelt keyword rather than by free text.
bool LooksLikeEntry(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  const std::size_t word = at;
  while (at < line.size() && std::isalpha(static_cast<unsigned char>(line[at]))) ++at;
  if (at == word) return false;
  at = line.find_first_not_of(" \t", at);
  const std::size_t digits = at;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  // The code must follow the word, with only blanks between, so a line with no code, such as "QL
  // (kh=", is not taken for an entry.
  if (at == digits || at == std::string_view::npos) return false;
  at = line.find_first_not_of(" \t", at);
  return at != std::string_view::npos && (line[at] == '(' || line[at] == '=');
}

}  // namespace

int CountSubstring(std::string_view text, std::string_view pattern) {
  assert(!pattern.empty());
  int count = 0;
  // The search restarts one character past each match, so overlapping matches count too: "&&&"
  // holds "&&" twice.
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) ++count;
  return count;
}

DescriptionCounts CountDescriptionKeywords(ControlFileStream& file, DiagnosticsLog& log) {
  DescriptionCounts counts;
  for (;;) {
    bool had_line_end = false;
    const std::optional<std::string> line = file.ReadLine(had_line_end);
    // Running out of lines before a line without keywords is fatal, so the description must be
    // followed by at least one more line.
    if (!line) {
      log << "FATAL: error reading a routing description from control file! (eof reached)."
          << "[end-entry]";
      RaiseError(kRoutingDescriptionError);
    }
    // A "TG" line adds to tg and then still reaches the counts below, so keywords written on the
    // "TG" line itself are counted as well.
    if (Contains(*line, "TG")) {
      ++counts.tg;
    } else if (!Contains(*line, "OL") && !Contains(*line, "SUMTRIB") && !Contains(*line, "ZL") &&
               !Contains(*line, "AL") && !Contains(*line, "SP")) {
      if (LooksLikeEntry(*line)) {
        log << "FATAL: routing description: the line \"" << *line << "\" is an entry of no known keyword (TG, OL, "
            << "SUMTRIB, ZL, AL, SP); it would end the description and drop the entries after it"
            << "[end-entry]";
        RaiseError(kRoutingEntryError);
      }
      return counts;
    }
    // A match anywhere in the line counts, so a label that happens to contain "AL" or "SP" raises
    // those counts too.
    counts.ol += CountSubstring(*line, "OL");
    counts.ampersand += CountSubstring(*line, "&");
    counts.sumtrib += CountSubstring(*line, "SUMTRIB");
    counts.zl += CountSubstring(*line, "ZL");
    counts.al += CountSubstring(*line, "AL");
    counts.sp += CountSubstring(*line, "SP");
  }
}

void LogDescriptionSummary(DiagnosticsLog& log, const DescriptionCounts& counts) {
  log << "number inbetween areas (routings)    : " << counts.tg << "[end-entry]";
  log << "number tributaries  total      (OL)  : " << counts.ol + counts.sumtrib + counts.ampersand << "[end-entry]";
  log << " - flowing into another at the end   : " << counts.ol << "[end-entry]";
  log << " - flowing into another at the start : " << counts.sumtrib + counts.ampersand << "[end-entry]";
  // Only "OL" and "SUMTRIB" open a channel, while each "&" adds a tributary to a "SUMTRIB"
  // channel: 3 OL, 1 SUMTRIB and 2 "&" give 6 tributaries in 4 channels.
  log << "so the total of routingchannels is   : " << counts.sumtrib + counts.ol << "[end-entry]";
  log << "number of inflows              (ZL)  : " << counts.zl << "[end-entry]";
  log << "number of abstractions         (AL)  : " << counts.al << "[end-entry]";
  log << "number reservoirs              (SP)  : " << counts.sp << "[end-entry]";
}

}  // namespace tolvo
