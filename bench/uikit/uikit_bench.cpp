// Layout and paint per frame of a main-window-sized window, against a plain
// cairo fill of the same area measured in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <map>
#include <sstream>

#include "uikit/app.h"
#include "uikit/menu.h"
#include "uikit/window.h"

namespace {

// The sample skins' pictures plus skins made here.
class bench_source : public uikit::skin_source {
public:
    // The generated files are moved in, and the folder source is built once here, so every read
    // that misses the map goes to the sample-skins folder.
    explicit bench_source(std::map<std::string, std::string> files)
        : files_(std::move(files)), folder_(uikit::folder_skin_source(UIKIT_SAMPLE_SKINS)) {}
    // The map is searched first, so a generated file shadows a folder file of the same name. A
    // miss returns whatever the folder source returns, including an empty optional.
    std::optional<std::string> read(std::string_view name) const override {
        auto it = files_.find(std::string(name));
        return it != files_.end() ? std::optional<std::string>(it->second) : folder_->read(name);
    }
    // Only the folder source supplies the key, so the generated files do not change it.
    std::string key() const override { return folder_->key(); }

private:
    std::map<std::string, std::string> files_;
    std::shared_ptr<uikit::skin_source> folder_;
};

// Both generated skins start with this window opening and end with their own closing Window tag.
// The window is 1000 by 692, the same area that BM_reference_cairo_fill paints.
const char* header = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="1000,692" caption="0,0,0,60" roundcorner="4,4">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Font id="1" name="微软雅黑" size="14" bold="true"/>
  <Font id="2" name="微软雅黑" size="12"/>
)";

// 20 rows of 10 controls: labels, buttons with nine-slice images, options, edits, progress bars.
std::string controls_skin() {
    std::ostringstream x;
    x << header << "<VerticalLayout bkcolor=\"#FFFFFFFF\" inset=\"10,10,10,10\" childpadding=\"4\">\n";
    // 20 rows of 10 cells each give the 200 controls named by BM_layout_paint_200_controls.
    for (int row = 0; row < 20; ++row) {
        x << "<HorizontalLayout height=\"28\" childpadding=\"6\">\n";
        for (int i = 0; i < 10; ++i) {
            // The kind follows i % 5, so each row holds every kind twice. For example, i = 1 and i
            // = 6 are both buttons, and i = 4 and i = 9 are both progress bars.
            switch (i % 5) {
                case 0:
                    x << "<Label text=\"文件名称" << row << "_" << i << ".txt\" textcolor=\"#FF333333\"/>\n";
                    break;
                case 1:
                    x << "<Button text=\"下载\" textcolor=\"#FFFFFFFF\" "
                         "normalimage=\"file='RES/btn_normal.png' corner='5,5,5,5'\"/>\n";
                    break;
                case 2:
                    // The group name depends only on the row, so the two options of a row share
                    // one group and different rows never do.
                    x << "<Option text=\"选项\" group=\"g" << row << "\" selectedbkcolor=\"#FFE0F0FF\"/>\n";
                    break;
                case 3:
                    x << "<Edit text=\"输入的文字\" bordersize=\"1\" bordercolor=\"#FFD6D6D6\" "
                         "textpadding=\"4,0,4,0\"/>\n";
                    break;
                default:
                    // The value is row * 5, so it runs from 0 in the first row to 95 in the last.
                    x << "<Progress value=\"" << row * 5
                      << "\" forecolor=\"#FF11AEFB\" bkcolor=\"#FFEEEEEE\"/>\n";
            }
        }
        x << "</HorizontalLayout>\n";
    }
    x << "</VerticalLayout>\n</Window>\n";
    return x.str();
}

// 1,000 rich-text labels in the markup of the transfer rows.
std::string rich_skin() {
    std::ostringstream x;
    x << header << "<VerticalLayout bkcolor=\"#FFFFFFFF\">\n";
    // 100 rows of 10 labels give the 1,000 labels. The number row * 10 + i runs from 0 to 999, so
    // no two label texts are equal.
    for (int row = 0; row < 100; ++row) {
        x << "<HorizontalLayout height=\"6\">\n";
        for (int i = 0; i < 10; ++i)
            x << "<RichText text=\"&lt;f 1&gt;&lt;c #6B6B6B&gt;已暂停" << row * 10 + i
              << "&lt;/c&gt;&lt;/f&gt;&lt;n&gt;&lt;f 2&gt;&lt;c "
                 "#FF0000&gt;网络错误&lt;/c&gt;&lt;/f&gt;\"/>\n";
        x << "</HorizontalLayout>\n";
    }
    x << "</VerticalLayout>\n</Window>\n";
    return x.str();
}

class bench_window : public uikit::window {
public:
    explicit bench_window(std::string file) : file_(std::move(file)) {}
    std::string window_class_name() const override { return "BenchWnd"; }
    std::string skin_file() const override { return file_; }
    // Both skins are rebuilt on every call and served together, so either file name works.
    // skin_file decides which one the window loads.
    std::shared_ptr<uikit::skin_source> skin() const override {
        return std::make_shared<bench_source>(
            std::map<std::string, std::string>{{"Controls.xml", controls_skin()}, {"Rich.xml", rich_skin()}});
    }

private:
    std::string file_;
};

// The window is created once, outside the timed loop, so skin loading is not timed. A failed
// create marks the benchmark skipped with no iterations.
void frames(benchmark::State& state, const char* file) {
    bench_window w(file);
    if (!w.create(nullptr, "bench")) {
        state.SkipWithError("skin");
        return;
    }
    for (auto _ : state) {
        // Invalidating the layout before each render makes every timed frame include a layout pass
        // as well as the paint.
        w.invalidate_layout();
        auto picture = w.render();
        // This keeps the rendered picture from being optimised away.
        benchmark::DoNotOptimize(picture);
    }
}

void BM_layout_paint_200_controls(benchmark::State& state) {
    frames(state, "Controls.xml");
}
void BM_layout_paint_1000_rich_text_labels(benchmark::State& state) {
    frames(state, "Rich.xml");
}

void BM_reference_cairo_fill(benchmark::State& state) {
    for (auto _ : state) {
        // The surface is created and destroyed inside the loop, so each iteration also pays for
        // allocating and freeing a 1000 by 692 ARGB32 buffer.
        auto* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 692);
        auto* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 0, 0, 1000, 692);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Flushing after the context is destroyed ensures the fill has reached the surface before
        // it is released.
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(s);
        cairo_surface_destroy(s);
    }
}

// A popup menu from its skin file to its first painted picture, closed again.
void BM_menu_from_skin_to_shown(benchmark::State& state) {
    // The owner window is built once, outside the loop, so only the menu's work is timed.
    bench_window owner("Controls.xml");
    if (!owner.create(nullptr, "owner")) {
        state.SkipWithError("skin");
        return;
    }
    for (auto _ : state) {
        auto* m = uikit::menu::popup(&owner, "SampleMenu.xml", {500, 400});
        // A null menu means its skin could not be built. The benchmark is then skipped at that
        // iteration.
        if (!m) {
            state.SkipWithError("menu skin");
            return;
        }
        auto picture = m->render();
        benchmark::DoNotOptimize(picture);
        m->dismiss();
        // Pending work is pumped after dismiss, so the menu's close is processed inside the same
        // iteration and does not carry over into the next one.
        uikit::pump_pending();
    }
}

BENCHMARK(BM_reference_cairo_fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_menu_from_skin_to_shown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layout_paint_200_controls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layout_paint_1000_rich_text_labels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // kit is constructed before the benchmarks run and is destroyed only after Shutdown, so every
    // window the benchmarks create lives within it.
    uikit::kit kit(uikit::host_kind::headless);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
