// One Generate round trip against a running vantile-chartd: request, download, decode and display.
//
//   bench_ui_generate --service=http://127.0.0.1:PORT/chart [benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QString>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

std::string serviceAddress;

void BM_Generate(benchmark::State& state) {
  TForm1 form(serviceAddress);
  form.cbSize->setCurrentIndex(static_cast<int>(state.range(0)));
  form.cbSizeChange();
  // The service caches answers by query; a counter in the text keeps every request a new one.
  long round = 0;
  for (auto _ : state) {
    form.MemoData->setPlainText(QStringLiteral("https://halvane.example/vantile #%1").arg(++round));
    form.BtnGenerateClick();
    if (form.Image1->PictureRect().isEmpty()) {
      state.SkipWithError("the service sent no image");
      break;
    }
  }
}
BENCHMARK(BM_Generate)->Arg(0)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--service=", 10) == 0) {
      serviceAddress = argv[i] + 10;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (serviceAddress.empty()) {
    std::fprintf(stderr, "usage: %s --service=http://127.0.0.1:PORT/chart [benchmark flags]\n", argv[0]);
    return 2;
  }
  int restCount = static_cast<int>(rest.size());
  QApplication application(restCount, rest.data());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
