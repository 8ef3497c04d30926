// The shift report: what the journal holds for a span of time, as a PDF for the hand-over.
// The counts by severity, by DVR and by event; the events not acknowledged; the
// acknowledgements made in the span, with who made them and their notes; the DVRs that fell
// silent; the automatic launches the launch bound held back. The span's records are read in
// one pass. For `kalvaro --shift-report` and the History's Shift Report button; without a
// display, a QGuiApplication on the offscreen platform is enough.
#pragma once

#include "decode/Severity.h"
#include "journal/ShiftTally.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// An event as the report lists it.
struct ShiftEventRow {
    std::int64_t id = 0; // run << 32 | seq
    std::int64_t receivedMs = 0;
    std::uint32_t peer = 0;
    std::uint32_t code = 0;
    std::optional<std::int64_t> acknowledgedMs;
    QString acknowledgedBy;
    QString note;
};

struct ShiftSilenceRow {
    std::uint32_t peer = 0;
    std::optional<std::int64_t> lastReportMs;
    std::int64_t toldMs = 0;
    std::optional<std::int64_t> acknowledgedMs;
    QString acknowledgedBy;
    QString note;
};

// A list of the report: its first rows, and how many there are in all.
template <class Row> struct ShiftList {
    std::vector<Row> rows;
    std::uint64_t total = 0;
};

struct ShiftReportData {
    std::int64_t sinceMs = 0; // the first millisecond of the span
    std::int64_t untilMs = 0; // the first millisecond after it
    std::int64_t madeMs = 0;
    QString journalPath;
    ShiftSummary summary;
    std::uint64_t heldLaunchCount = 0;
    std::vector<std::pair<std::uint32_t, QString>> dvrNames; // by address
    // Received in the span and not acknowledged, by severity (indexed by Severity), oldest first.
    std::array<ShiftList<ShiftEventRow>, 3> open;
    ShiftList<ShiftEventRow> acknowledgements; // acknowledged in the span, in that order
    ShiftList<ShiftSilenceRow> silences;       // told in the span
    ShiftList<ShiftEventRow> heldLaunches;     // received in the span

    QString DvrName(std::uint32_t peer) const;
};

// The most rows each list of the report shows; the count beside it is always whole. A shift
// has a few dozen of each; a span of a flood would otherwise make a PDF of thousands of pages.
inline constexpr std::size_t kShiftListRows = 200;

// Reads the report of [sinceMs, untilMs) from the journal at dbPath. False with *error (when
// given) in words when the journal cannot be read.
bool ReadShiftReport(const QString& dbPath, std::int64_t sinceMs, std::int64_t untilMs,
                     const CSeverityTable& severities, ShiftReportData& data, QString* error);

// The report as the document the PDF prints (HTML for QTextDocument).
QString ShiftReportHtml(const ShiftReportData& data);

// Writes the report to outPath as a PDF (A4). False with *error when it cannot be written or
// outPath is the journal itself; outPath is then left as it was.
bool WriteShiftReportPdf(const ShiftReportData& data, const QString& outPath, QString* error);

// ReadShiftReport, then WriteShiftReportPdf.
bool MakeShiftReport(const QString& dbPath, const QString& outPath, std::int64_t sinceMs,
                     std::int64_t untilMs, const CSeverityTable& severities, QString* error);
