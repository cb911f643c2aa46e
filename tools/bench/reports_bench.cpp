// Parsing a large console export, and building the cue-list and patch
// reports of a large show.
//
//   reports_bench --benchmark_counters_tabular=true
//
// Goals: parsing at 100 MB/s or more with the process's peak memory under
// four times the file; each report built in under 50 ms.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>

#include <malloc.h>
#include <cstdio>
#include <string>
#include <vector>

#include "reports/builders.hpp"
#include "xmltree/xmltree.hpp"

namespace {

constexpr size_t kExportBytes = size_t{50} << 20;

double peakRSSBytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

double heapInUse() {
#if defined(__GLIBC__)
  return static_cast<double>(mallinfo2().uordblks);
#else
  return 0;
#endif
}

// A console-style export: sequences of cues, each cue with parts, fades and
// preset values, attributes on every element, indented like the console's.
std::string makeExport(size_t target) {
  std::string s;
  s.reserve(target + (1 << 20));
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<GMA3 DataVersion=\"2.0.2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:noNamespaceSchemaLocation=\"http://schemas.malighting.de/grandma3/xml/2.0.2/MA.xsd\">\n";
  s += "  <ShowData>\n    <Sequences>\n";
  int seq = 0;
  while (s.size() < target) {
    ++seq;
    s += "      <Sequence Name=\"Sequence " + std::to_string(seq) + "\" Guid=\"AA 00 " + std::to_string(seq) +
         " 4B\" No=\"" + std::to_string(seq) + "\" AutoStart=\"Yes\" AutoStop=\"Yes\" Tracking=\"Yes\">\n";
    for (int cue = 1; cue <= 100 && s.size() < target; ++cue) {
      s += "        <Cue Name=\"Cue " + std::to_string(cue) + " &amp; look\" No=\"" + std::to_string(cue) +
           "\" Release=\"No\" TrigType=\"" + (cue % 3 ? "Go" : "Follow") + "\" TrigTime=\"" +
           std::to_string(cue % 7) + "\">\n";
      s += "          <Part Name=\"Part 0\" Guid=\"BB " + std::to_string(cue) +
           "\" Fade=\"2.5\" Delay=\"0\">\n";
      for (int v = 0; v < 6; ++v)
        s += "            <PresetValue Fixture=\"" + std::to_string(100 + v) +
             "\" Attribute=\"Dimmer\" Value=\"" + std::to_string((cue * 7 + v) % 100) + "\" Fade=\"1\"/>\n";
      s += "            <Note>Look for scene " + std::to_string(cue) + "</Note>\n";
      s += "          </Part>\n        </Cue>\n";
    }
    s += "      </Sequence>\n";
  }
  s += "    </Sequences>\n  </ShowData>\n</GMA3>\n";
  return s;
}

const std::string& exportText() {
  static const std::string kText = makeExport(kExportBytes);
  return kText;
}

void BM_ParseExport(benchmark::State& state) {
  const std::string& doc = exportText();
  const double heapBefore = heapInUse();
  double treeBytes = 0;
  int64_t elements = 0;
  for (auto _ : state) {
    auto root = xmltree::Parse(doc);
    if (!root) {
      state.SkipWithError(root.error().message().c_str());
      return;
    }
    if (treeBytes == 0) {
      treeBytes = heapInUse() - heapBefore;
      for (const auto& e : root->Inventory()) elements += e.Count;
    }
    benchmark::DoNotOptimize(root);
  }
  const double file = static_cast<double>(doc.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["file_MB"] = file / 1e6;
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["tree_MB"] = treeBytes / 1e6;
  state.counters["tree_x_file"] = treeBytes / file;
  // The whole process at its peak: the document text itself, the tree, the
  // reader's buffers and the benchmark's own.
  state.counters["peak_rss_MB"] = peakRSSBytes() / 1e6;
  state.counters["peak_x_file"] = peakRSSBytes() / file;
}
BENCHMARK(BM_ParseExport)->Unit(benchmark::kMillisecond)->Iterations(5);

// The yardstick for BM_ParseExport: expat alone over the same text, counting
// elements and attributes and building nothing.
void BM_RawExpat(benchmark::State& state) {
  const std::string& doc = exportText();
  struct Counts {
    int64_t elements = 0, attributes = 0;
  } counts;
  for (auto _ : state) {
    counts = {};
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &counts);
    XML_SetStartElementHandler(p, [](void* data, const XML_Char*, const XML_Char** atts) {
      auto* c = static_cast<Counts*>(data);
      ++c->elements;
      for (; *atts; atts += 2) ++c->attributes;
    });
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
      XML_ParserFree(p);
      return;
    }
    XML_ParserFree(p);
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["elements"] = static_cast<double>(counts.elements);
}
BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond)->Iterations(5);

// What kind=xml does with a parsed export: find every element of a name and
// collect its attribute table.
void BM_TabulateExportElement(benchmark::State& state) {
  auto root = xmltree::Parse(exportText());
  if (!root) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    auto nodes = root->FindAll("presetvalue");
    reports::XMLData d{"PresetValue", "export.xml", xmltree::AttrNames(nodes), {}};
    d.Rows.reserve(nodes.size());
    for (const auto& n : nodes) d.Rows.push_back(n.Attrs());
    auto lines = reports::SummarizeXMLTable(d);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_TabulateExportElement)->Unit(benchmark::kMillisecond);

std::vector<reports::CueData> makeCues(int n) {
  std::vector<reports::CueData> cues;
  for (int i = 1; i <= n; ++i) {
    reports::CueData c;
    c.No = (i % 50 == 0) ? i + 0.5 : static_cast<double>(i + i / 97);
    c.Name = i % 11 ? "Cue " + std::to_string(i) + ", \"look\"" : "";
    c.TrigType = i % 5 == 0 ? "Follow" : (i % 7 == 0 ? "Time" : "Go");
    c.TrigTime = i % 7 == 0 ? reports::Value(1.5) : reports::Value(0.0);
    c.Fade = i % 3 ? reports::Value(2.0) : reports::Value("3.5");
    c.Delay = nullptr;
    c.Command = i % 13 == 0 ? "Go+ Sequence " + std::to_string(i % 40) : "";
    cues.push_back(std::move(c));
  }
  return cues;
}

reports::PatchData makePatch(int n) {
  reports::PatchData p{n + 200, n, {}};
  const char* types[] = {"Mac Aura XB",  "Sharpy", "Generic Dimmer", "LED Bar 12", "Robe Spiider",
                         "Quantum Wash", "Strobe", "Hazer",          "Pixel Tube", "Blinder"};
  for (int i = 1; i <= n; ++i) {
    reports::FixtureData f;
    f.FID = static_cast<double>(i + (i / 100) * 3);
    f.CID = nullptr;
    f.Name = "Fixture " + std::to_string(i);
    f.Type = types[i % 10];
    f.Mode = "Mode " + std::to_string(i % 4);
    f.Patch = i % 40 ? std::to_string(i / 50 + 1) + "." + std::to_string((i % 50) * 10 + 1) : "";
    p.Fixtures.push_back(std::move(f));
  }
  return p;
}

// Everything the report tool computes for one report: table, summary lines,
// CSV text, Markdown summary text and the digest.
template <class Build>
void runReport(benchmark::State& state, Build build) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto [title, lines, table] = build();
    std::string csv = reports::FormatCSV(table.Columns, table.Rows);
    std::string md = reports::FormatSummary(title, lines, "report.csv", table.Columns, table.Rows);
    reports::Digest d{title, "/exports/report.md", "/exports/report.csv", lines, std::move(table)};
    std::string digest = d.String();
    bytes = csv.size() + md.size() + digest.size();
    benchmark::DoNotOptimize(digest);
  }
  state.counters["output_KB"] = static_cast<double>(bytes) / 1e3;
}

struct Built {
  std::string title;
  std::vector<std::string> lines;
  reports::Table table;
};

void BM_CueListReport(benchmark::State& state) {
  auto cues = makeCues(static_cast<int>(state.range(0)));
  runReport(state, [&] {
    return Built{"Cue List \xE2\x80\x94 Sequence 1", reports::SummarizeCueList(cues),
                 reports::CueListTable(cues)};
  });
}
BENCHMARK(BM_CueListReport)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PatchReport(benchmark::State& state) {
  auto patch = makePatch(static_cast<int>(state.range(0)));
  runReport(state, [&] {
    return Built{reports::PatchTitle(patch), reports::SummarizePatch(patch), reports::PatchTable(patch)};
  });
}
BENCHMARK(BM_PatchReport)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RangeGapsWideSpan(benchmark::State& state) {
  std::vector<int64_t> ids = {1, 2000000000};
  for (auto _ : state) benchmark::DoNotOptimize(reports::rangeGaps(ids, "FIDs", "fixture"));
}
BENCHMARK(BM_RangeGapsWideSpan);

}  // namespace
