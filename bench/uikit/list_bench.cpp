// The list with 10,000 rows from an item skin: appending them (time and heap per
// row) and one scroll step (layout + paint of the frame), next to a plain cairo
// fill of the same 1000x692 frame and a bare XML parse of the item skin.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>

#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "uikit/app.h"
#include "uikit/list.h"
#include "uikit/window.h"

namespace {

constexpr int rows = 10000;

// Skin source that serves BenchList.xml from the string below and hands every other name, such as
// SampleListItem.xml, to the sample skins folder; key() is the folder's key, so both kinds of skin
// share one key.
class list_source : public uikit::skin_source {
public:
    list_source() : folder_(uikit::folder_skin_source(UIKIT_SAMPLE_SKINS)) {}
    std::optional<std::string> read(std::string_view name) const override {
        if (name == "BenchList.xml") return skin();
        return folder_->read(name);
    }
    std::string key() const override { return folder_->key(); }

private:
    // A 1000x692 window holding only the list "fileList", with three header columns; the last has
    // no width set.
    static std::string skin() {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="1000,692">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <List name="fileList" bkcolor="#FFFFFFFF" itemselectedbkcolor="#FFDDEEFF" itemhotbkcolor="#FFF2F7FD"
        multipleselect="true" vscrollbar="true">
    <ListHeader height="28" bkcolor="#FFF5F5F5">
      <ListHeaderItem name="headerFileName" text="文件名" width="600"/>
      <ListHeaderItem name="headerFileModifyTime" text="修改时间" width="250"/>
      <ListHeaderItem name="headerFileSize" text="大小"/>
    </ListHeader>
  </List>
</Window>)";
    }
    std::shared_ptr<uikit::skin_source> folder_;
};

class list_window : public uikit::window {
public:
    std::string window_class_name() const override { return "BenchListWnd"; }
    std::string skin_file() const override { return "BenchList.xml"; }
    // Each call builds a new list_source.
    std::shared_ptr<uikit::skin_source> skin() const override { return std::make_shared<list_source>(); }
};

// Appends `rows` rows from the item skin, each named by its index and given three texts. The item
// skin must contain textFileName, textModifyTime and textFileSize, because find's result is used
// unchecked.
void fill(uikit::list* l) {
    for (int i = 0; i < rows; ++i) {
        auto* row = l->append_from_skin("SampleListItem.xml");
        row->set_name(std::to_string(i));
        row->find("textFileName")->set_text("文件" + std::to_string(i) + ".txt");
        row->find("textModifyTime")->set_text("2026-12-14 10:00");
        row->find("textFileSize")->set_text(std::to_string(i) + "KB");
    }
}

// Times the filling plus the first frame that shows the rows; remove_all and the heap readings run
// with timing paused.
void BM_list_append_10000_rows_from_item_skin(benchmark::State& state) {
    list_window w;
    if (!w.create(nullptr, "bench")) {
        state.SkipWithError("skin");
        return;
    }
    auto* l = w.find<uikit::list>("fileList", 0);
    double heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        l->remove_all();
        auto before = mallinfo2().uordblks;
        state.ResumeTiming();
        fill(l);
        w.render();  // the first frame with the rows
        state.PauseTiming();
        // Growth in bytes malloc reports in use over one fill, divided by the row count; only the
        // last of the three iterations is reported.
        heap = static_cast<double>(mallinfo2().uordblks - before) / rows;
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_row"] = heap;
    // With kIsIterationInvariantRate the rate is rows times iterations over elapsed seconds;
    // kInvert turns it into time per row.
    state.counters["us_per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_list_scroll_step_10000_rows(benchmark::State& state) {
    list_window w;
    if (!w.create(nullptr, "bench")) {
        state.SkipWithError("skin");
        return;
    }
    auto* l = w.find<uikit::list>("fileList", 0);
    fill(l);
    w.render();
    // y advances 96 per step and wraps to 0 when the next step would pass the range: with a range
    // of 200, y goes 96, 192, 0, 96.
    int range = l->scroll_range().height, y = 0;
    for (auto _ : state) {
        // One wheel step, and the frame it shows.
        y = y + 96 > range ? 0 : y + 96;
        l->set_scroll_pos({0, y});
        auto picture = w.render();
        benchmark::DoNotOptimize(picture);
    }
}

void BM_list_relayout_10000_rows(benchmark::State& state) {
    list_window w;
    if (!w.create(nullptr, "bench")) {
        state.SkipWithError("skin");
        return;
    }
    auto* l = w.find<uikit::list>("fileList", 0);
    fill(l);
    // Set once before timing, so every iteration lays out and paints at the same position; only
    // the layout is invalidated between frames.
    l->set_scroll_pos({0, 50000});
    for (auto _ : state) {
        // A text change anywhere lays the window out again.
        w.invalidate_layout();
        auto picture = w.render();
        benchmark::DoNotOptimize(picture);
    }
}

// Reference: pugixml parsing the item skin's text, read from disk once outside the loop, so only
// the parse is timed.
void BM_reference_item_skin_parse(benchmark::State& state) {
    std::ifstream in(std::string(UIKIT_SAMPLE_SKINS) + "/SampleListItem.xml");
    std::stringstream text;
    text << in.rdbuf();
    auto xml = text.str();
    for (auto _ : state) {
        pugi::xml_document doc;
        doc.load_buffer(xml.data(), xml.size());
        benchmark::DoNotOptimize(doc);
    }
}

// Reference floor: a 1000x692 ARGB32 surface, the skin window's size, created, painted white and
// destroyed each iteration.
void BM_reference_frame_fill(benchmark::State& state) {
    for (auto _ : state) {
        auto* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 692);
        auto* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(s);
        cairo_surface_destroy(s);
    }
}

BENCHMARK(BM_reference_item_skin_parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reference_frame_fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_append_10000_rows_from_item_skin)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_list_scroll_step_10000_rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_relayout_10000_rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The headless kit is created before any benchmark runs and lives until main returns, so every
    // window the benchmarks create exists within it.
    uikit::kit kit(uikit::host_kind::headless);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
