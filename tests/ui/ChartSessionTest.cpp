// The chart session without a window, against a recording loopback server: what each Generate asks for,
// what it shows and reports, what Save writes and what leaves the window as the chart shown.
#include <signal.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentSocket.h"
#include "UiTestSupport.h"
#include "ui/ChartExport.h"
#include "ui/ChartSession.h"
#include "ui/LocalChartService.h"

using base::AnswerFormat;
using base::ErrorCorrectionLevel;
using base::SaveFormat;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using ui::ChartSession;

namespace {

constexpr imaging::Rgb kWindow{255, 255, 255};
constexpr char kHome[] = "https://halvane.example/vantile\r\n";

HttpReply Answer(const QByteArray& body, const char* type) {
  HttpReply reply;
  reply.headers = {{"Content-Type", type}};
  reply.body = body.toStdString();
  return reply;
}

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort() { return testsupport::SilentSocket(false).Port(); }

// The command line of a running process, as /proc has it.
QStringList CommandLine(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList arguments = QString::fromLocal8Bit(file.readAll()).split(QChar(0));
  if (!arguments.isEmpty() && arguments.back().isEmpty()) arguments.removeLast();
  return arguments;
}

bool ProcessExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// True when `text` is exactly what `pattern` (a regular expression) describes.
bool Matches(const QString& text, const QString& pattern) {
  return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// A session that starts the vantile-chartd of this build where nothing listens, with a wait long enough for
// a loaded machine.
std::unique_ptr<ChartSession> StartingSession(const QString& address, const QString& program = VANTILE_CHARTD,
                                              std::chrono::milliseconds wait = std::chrono::seconds(60)) {
  ui::ChartSessionSettings settings(address.toStdString());
  settings.serviceProgram = program;
  settings.serviceStartWait = wait;
  return std::make_unique<ChartSession>(settings);
}

QList<QRgb> Pixels(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  QList<QRgb> pixels;
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) pixels << rgb.pixel(x, y);
  }
  return pixels;
}

}  // namespace

class ChartSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void startupRequest();
  void requests_data();
  void requests();
  void chartSizeOutsideTheRangeIsRefused();
  void errorBodies_data();
  void errorBodies();
  void emptyAnswers_data();
  void emptyAnswers();
  void startingTheService_data();
  void startingTheService();
  void aSecondSessionUsesTheServiceThere();
  void savingEachFormat_data();
  void savingEachFormat();
  void nothingToSave_data();
  void nothingToSave();
  void shownChartIsTheAnswerAtFullSize_data();
  void shownChartIsTheAnswerAtFullSize();

 private:
  std::unique_ptr<ChartSession> NewSession() {
    return std::make_unique<ChartSession>(server_.Url("/chart"));
  }
  QStringList TargetsSince(std::size_t first) const { return uitest::TargetsSince(server_, first); }

  AnswerFormat format_ = AnswerFormat::Png;  // what the next Generate asks for
  uitest::SwitchableReply reply_{[](const HttpRequest& request) { return uitest::ImageReply(request); }};
  testsupport::LoopbackHttpServer server_{[this](const HttpRequest& request) { return reply_(request); }};
};

void ChartSessionTest::init() {
  reply_.Set(nullptr);
  format_ = AnswerFormat::Png;
}

void ChartSessionTest::startupRequest() {
  const std::size_t before = server_.Requests().size();
  const auto session = NewSession();
  QCOMPARE(session->ChartSize(), 300);
  QVERIFY(!session->HasImage());
  const ui::GenerateResult result =
      session->Generate(QString::fromLatin1(kHome), ErrorCorrectionLevel::L, format_, kWindow);
  QCOMPARE(TargetsSince(before),
           QStringList{"/chart?chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A"});
  QVERIFY(result.shown);
  QVERIFY(result.download.complete);
  QCOMPARE(result.error, QString());
  QVERIFY(session->HasImage());
  QCOMPARE(session->DisplayImage().size(), QSize(300, 300));
  QVERIFY(session->PngImage().HasImage());
  QVERIFY(session->GifImage().Empty());
}

void ChartSessionTest::requests_data() {
  // Steps: "size N" sets the size, "format PNG|GIF" is what the next Generates ask for, "generate LEVEL
  // [text]" runs Generate.
  QTest::addColumn<QStringList>("script");
  QTest::addColumn<QStringList>("requests");
  QTest::addColumn<QSize>("shown");     // the display at the end
  QTest::addColumn<int>("gifFrames");   // what the GIF holder keeps at the end
  const QSize png(300, 300);
  const QSize gif(1, 1);
  // clang-format off
  QTest::newRow("a new size waits for the next Generate")
      << QStringList{"size 500", "size 100", "generate L x"} << QStringList{"/chart?chs=100x100&cht=qr&chld=L&chl=x"}
      << png << 0;
  QTest::newRow("each level its letter")
      << QStringList{"generate M x", "generate Q x", "generate H x"}
      << QStringList{"/chart?chs=300x300&cht=qr&chld=M&chl=x", "/chart?chs=300x300&cht=qr&chld=Q&chl=x",
                     "/chart?chs=300x300&cht=qr&chld=H&chl=x"}
      << png << 0;
  QTest::newRow("the same request again goes out again")
      << QStringList{"generate L x", "generate L x"}
      << QStringList{"/chart?chs=300x300&cht=qr&chld=L&chl=x", "/chart?chs=300x300&cht=qr&chld=L&chl=x"} << png << 0;
  QTest::newRow("GIF fetches a GIF into the GIF holder")
      << QStringList{"format GIF", "generate L x"} << QStringList{"/chart?chs=300x300&cht=qr&chld=L&chl=x&chof=gif"}
      << gif << 1;
  QTest::newRow("a PNG after a GIF; the GIF stays held")
      << QStringList{"format GIF", "generate Q x", "format PNG", "generate Q x", "generate Q x"}
      << QStringList{"/chart?chs=300x300&cht=qr&chld=Q&chl=x&chof=gif", "/chart?chs=300x300&cht=qr&chld=Q&chl=x",
                     "/chart?chs=300x300&cht=qr&chld=Q&chl=x"}
      << png << 1;
  QTest::newRow("an empty text still asks")
      << QStringList{"generate L"} << QStringList{"/chart?chs=300x300&cht=qr&chld=L&chl="} << png << 0;
  QTest::newRow("the text goes out encoded, as UTF-8")
      << QStringList{QString::fromUtf8("generate H a b~/\xC3\xA9")}
      << QStringList{"/chart?chs=300x300&cht=qr&chld=H&chl=a+b%7E%2F%C3%A9"} << png << 0;
  // clang-format on
}

void ChartSessionTest::requests() {
  QFETCH(QStringList, script);
  QFETCH(QStringList, requests);
  QFETCH(QSize, shown);
  QFETCH(int, gifFrames);
  const auto session = NewSession();
  const std::size_t before = server_.Requests().size();
  const QMap<QString, AnswerFormat> formats = {{"PNG", AnswerFormat::Png}, {"GIF", AnswerFormat::Gif}};
  const QMap<QString, ErrorCorrectionLevel> levels = {{"L", ErrorCorrectionLevel::L}, {"M", ErrorCorrectionLevel::M},
                                                      {"Q", ErrorCorrectionLevel::Q}, {"H", ErrorCorrectionLevel::H}};
  for (const QString& step : script) {
    const QString verb = step.section(u' ', 0, 0);
    const QString what = step.section(u' ', 1, 1);
    if (verb == "size") {
      session->SetChartSize(what.toInt());
      QCOMPARE(TargetsSince(before).size(), 0);  // no step so far has fetched
    } else if (verb == "format") {
      QVERIFY(formats.contains(what));
      format_ = formats[what];
    } else if (verb == "generate") {
      QVERIFY(levels.contains(what));
      const ui::GenerateResult result = session->Generate(step.section(u' ', 2), levels[what], format_, kWindow);
      QVERIFY(result.shown);
      QCOMPARE(result.error, QString());
    }
  }
  QCOMPARE(TargetsSince(before), requests);
  QCOMPARE(session->DisplayImage().size(), shown);
  QCOMPARE(session->GifImage().Frames().size(), static_cast<std::size_t>(gifFrames));
}

void ChartSessionTest::chartSizeOutsideTheRangeIsRefused() {
  const auto session = NewSession();
  for (const int size : {0, -1, 65536}) QVERIFY_THROWS_EXCEPTION(std::invalid_argument, session->SetChartSize(size));
  QCOMPARE(session->ChartSize(), 300);
  session->SetChartSize(65535);
  QCOMPARE(session->ChartSize(), 65535);
}

void ChartSessionTest::errorBodies_data() {
  QTest::addColumn<AnswerFormat>("format");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("error");
  QTest::addColumn<bool>("holderEmpty");  // the holder of the kind asked for keeps nothing afterwards
  QTest::newRow("a service's reason, asked for a PNG")
      << AnswerFormat::Png << QByteArray("chs: 0x0 is too small\n")
      << "Not a PNG image (invalid signature). The service answered: chs: 0x0 is too small" << true;
  QTest::newRow("a service's reason, asked for a GIF")
      << AnswerFormat::Gif << QByteArray("chl: too long\n")
      << "Not a GIF image (invalid signature). The service answered: chl: too long" << true;
  QTest::newRow("markup is text like any other")
      << AnswerFormat::Png << QByteArray("<b>Bad</b> request <a href=x>here</a>")
      << "Not a PNG image (invalid signature). The service answered: <b>Bad</b> request <a href=x>here</a>" << true;
  QTest::newRow("a PNG cut short keeps the chunks before the cut")
      << AnswerFormat::Png << uitest::PngFile(300, 300).left(100)
      << "The PNG image is damaged: the file ends inside chunk IDAT." << false;
}

void ChartSessionTest::errorBodies() {
  QFETCH(AnswerFormat, format);
  QFETCH(QByteArray, body);
  QFETCH(QString, error);
  QFETCH(bool, holderEmpty);
  const auto session = NewSession();
  format_ = AnswerFormat::Gif;
  QVERIFY(session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  format_ = AnswerFormat::Png;
  QVERIFY(session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);

  reply_.Set([body](const HttpRequest&) {
    HttpReply reply = Answer(body, "text/plain; charset=utf-8");
    reply.status = 400;
    return reply;
  });
  format_ = format;
  const ui::GenerateResult result = session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow);
  QCOMPARE(result.error, error);
  QVERIFY(!result.shown);
  QVERIFY(result.download.complete);
  QVERIFY(!session->HasImage());
  QVERIFY(session->DisplayImage().isNull());
  QVERIFY(ui::ShownChartOf(*session).png.isEmpty());
  // Only the holder of the kind asked for took the body.
  const bool gif = format == AnswerFormat::Gif;
  QCOMPARE(gif ? session->GifImage().Empty() : session->PngImage().Empty(), holderEmpty);
  QVERIFY(gif ? session->PngImage().HasImage() : !session->GifImage().Empty());
}

void ChartSessionTest::emptyAnswers_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("complete");
  QTest::addColumn<QString>("error");  // a pattern of the whole message; empty: nothing is said
  QTest::newRow("200 with no body: nothing said") << "empty" << true << "";
  QTest::newRow("closed before the body: not reached, and no way to start it there")
      << "closed" << false
      << "Cannot reach the chart service at http://127\\.0\\.0\\.1:\\d+/chart: "
         "transfer closed with \\d+ bytes remaining to read";
  QTest::newRow("nobody listening, and no service beside this program: how to start it")
      << "refused" << false
      << "Cannot reach the chart service at http://127\\.0\\.0\\.1:(\\d+)/chart: "
         "Failed to connect to 127\\.0\\.0\\.1 port \\1 after \\d+ ms: Couldn't connect to server\n"
         "To start it, run \"vantile-chartd --listen 127\\.0\\.0\\.1:\\1\"\\.";
}

void ChartSessionTest::emptyAnswers() {
  QFETCH(QString, how);
  QFETCH(bool, complete);
  QFETCH(QString, error);
  const auto session = NewSession();
  QVERIFY(session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  ui::GenerateResult result;
  if (how == "refused") {
    QVERIFY(!QFile::exists(ui::ServiceProgramBesideThisProgram()));
    const testsupport::SilentSocket closed(false);  // holds the port; nobody listens there
    ChartSession elsewhere(closed.Address("http", "/chart"));
    result = elsewhere.Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow);
    QVERIFY(!elsewhere.HasImage());
    QVERIFY(!elsewhere.StartedServicePid());
  } else {
    reply_.Set([how](const HttpRequest&) {
      HttpReply reply = Answer(how == "empty" ? QByteArray() : uitest::PngFile(300, 300), "image/png");
      if (how == "closed") reply.closeAfter = 0;
      return reply;
    });
    result = session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow);
    QVERIFY(!session->HasImage());
    QVERIFY(session->PngImage().HasImage());  // the last answer is still there to be saved
  }
  QVERIFY(!result.shown);
  QCOMPARE(result.download.complete, complete);
  QCOMPARE(result.download.failure.empty(), complete);
  if (error.isEmpty()) {
    QCOMPARE(result.error, QString());
  } else {
    QVERIFY2(Matches(result.error, error), qPrintable(result.error));
  }
}

void ChartSessionTest::startingTheService_data() {
  QTest::addColumn<QString>("host");        // of the service's address
  QTest::addColumn<QString>("program");     // "chartd" (this build's), "silent" (never answers), "ends" (at
                                            // once, with a line on standard error), "plain file"
  QTest::addColumn<bool>("portHeld");       // by a socket that does not listen: connections are refused
  QTest::addColumn<QString>("firstLine");   // a pattern of the message's first line after its address
  QTest::addColumn<QString>("secondLine");  // a pattern of the message's second line; empty: the chart shows
  const QString refused = QStringLiteral("Failed to connect .+");
  QTest::newRow("nothing listens: started there") << "127.0.0.1" << "chartd" << false << "" << "";
  QTest::newRow("localhost: started on 127.0.0.1") << "localhost" << "chartd" << false << "" << "";
  QTest::newRow("the port is held by another program")
      << "127.0.0.1" << "chartd" << true << refused
      << "PROGRAM was not started: cannot listen on 127\\.0\\.0\\.1:PORT: Address already in use";
  QTest::newRow("a program that never answers")
      << "127.0.0.1" << "silent" << false << "No data arrived for 300 ms"
      << "PROGRAM started, but did not answer within 300 ms";
  QTest::newRow("a program that ends at once: its own reason")
      << "127.0.0.1" << "ends" << false << ".+" << "PROGRAM ended at once: vantile-chartd: not today";
  QTest::newRow("a file that cannot be run") << "127.0.0.1" << "plain file" << false << refused
                                             << "PROGRAM did not start: .+";
}

// Where nothing listens, the session starts the service itself as it is made, on a socket it binds on
// exactly the address it asks and hands over; the first request waits in that socket's queue. The service
// ends with the session. A start that fails says why.
void ChartSessionTest::startingTheService() {
  QFETCH(QString, host);
  QFETCH(QString, program);
  QFETCH(bool, portHeld);
  QFETCH(QString, firstLine);
  QFETCH(QString, secondLine);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  QString path = QStringLiteral(VANTILE_CHARTD);
  if (program != "chartd") {
    path = folder.filePath(QStringLiteral("vantile-chartd"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(program == "ends" ? "#!/bin/sh\necho 'vantile-chartd: not today' >&2\nexit 1\n"
                                 : "#!/bin/sh\nexec sleep 600\n");
    file.close();
    if (program != "plain file") QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
  }
  std::optional<testsupport::SilentSocket> holder;
  if (portHeld) holder.emplace(false);
  const std::uint16_t port = holder ? holder->Port() : FreePort();
  auto session = StartingSession(QStringLiteral("http://%1:%2/chart").arg(host).arg(port), path,
                                 program == "silent" ? std::chrono::milliseconds(300) : std::chrono::seconds(60));

  const ui::GenerateResult result = session->Generate(QStringLiteral("started for me"), ErrorCorrectionLevel::M, format_, kWindow);
  if (!secondLine.isEmpty()) {
    QVERIFY(!result.shown);
    const QStringList lines = result.error.split(u'\n');
    QCOMPARE(lines.size(), 2);
    const QString first = QStringLiteral("Cannot reach the chart service at http://%1:%2/chart: ").arg(host).arg(port);
    QVERIFY2(lines[0].startsWith(first) && Matches(lines[0].mid(first.size()), firstLine), qPrintable(lines[0]));
    const QString pattern = QString(secondLine)
                                .replace(QStringLiteral("PROGRAM"), QRegularExpression::escape(path))
                                .replace(QStringLiteral("PORT"), QString::number(port));
    QVERIFY2(Matches(lines[1], pattern), qPrintable(lines[1]));
    QVERIFY(!session->StartedServicePid());
    return;
  }
  QVERIFY2(result.shown, qPrintable(result.error));
  QCOMPARE(uitest::DecodeQr(session->DisplayImage()), std::optional<QString>(QStringLiteral("started for me")));
  const std::optional<qint64> pid = session->StartedServicePid();
  QVERIFY(pid);
  // No address of its own to listen on: it serves the socket it was given, at descriptor 3.
  QCOMPARE(CommandLine(*pid), QStringList{path});
  std::error_code error;
  QVERIFY(std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/3", error).string().starts_with("socket:"));
  // The next Generate uses it as it is.
  QVERIFY(session->Generate(QStringLiteral("again"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  QCOMPARE(session->StartedServicePid(), pid);

  session.reset();
  QVERIFY(!ProcessExists(*pid));
}

// A second window finds the first one's service answering and uses it; once that has gone with its window, the
// second starts its own.
void ChartSessionTest::aSecondSessionUsesTheServiceThere() {
  const QString address = QStringLiteral("http://127.0.0.1:%1/chart").arg(FreePort());
  auto first = StartingSession(address);
  QVERIFY(first->Generate(QStringLiteral("one"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  const std::optional<qint64> firstService = first->StartedServicePid();
  QVERIFY(firstService);

  const auto second = StartingSession(address);
  QVERIFY(second->Generate(QStringLiteral("two"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  QVERIFY(!second->StartedServicePid());

  first.reset();
  QVERIFY(!ProcessExists(*firstService));
  const ui::GenerateResult result = second->Generate(QStringLiteral("three"), ErrorCorrectionLevel::L, format_, kWindow);
  QVERIFY2(result.shown, qPrintable(result.error));
  QCOMPARE(uitest::DecodeQr(second->DisplayImage()), std::optional<QString>(QStringLiteral("three")));
  QVERIFY(second->StartedServicePid());
}

void ChartSessionTest::savingEachFormat_data() {
  QTest::addColumn<SaveFormat>("format");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("reads");  // the format Qt's reader finds in the file
  QTest::addColumn<QSize>("size");
  QTest::addColumn<bool>("lossless");     // every pixel as the PNG answer has it
  QTest::newRow("PNG, the PNG answer") << SaveFormat::Png << "qr.png" << QByteArray("png") << QSize(300, 300) << true;
  QTest::newRow("GIF, the GIF answer") << SaveFormat::Gif << "qr.gif" << QByteArray("gif") << QSize(1, 1) << false;
  QTest::newRow("JPG, the display") << SaveFormat::Jpg << "qr.jpg" << QByteArray("jpeg") << QSize(300, 300) << false;
  QTest::newRow("JPEG, the display") << SaveFormat::Jpeg << "qr.jpeg" << QByteArray("jpeg") << QSize(300, 300)
                                     << false;
  QTest::newRow("BMP, the display") << SaveFormat::Bmp << "qr.bmp" << QByteArray("bmp") << QSize(300, 300) << true;
}

void ChartSessionTest::savingEachFormat() {
  QFETCH(SaveFormat, format);
  QFETCH(QString, name);
  QFETCH(QByteArray, reads);
  QFETCH(QSize, size);
  QFETCH(bool, lossless);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  // A GIF answer first, then the PNG answer that is shown: each format writes from its own source.
  const auto session = NewSession();
  format_ = AnswerFormat::Gif;
  QVERIFY(session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  format_ = format == SaveFormat::Gif ? AnswerFormat::Gif : AnswerFormat::Png;
  QVERIFY(session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  const QString path = folder.filePath(name);
  session->Save(path, format);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QByteArray found;
  const QImage saved = uitest::ReadImage(file.readAll(), &found);
  QCOMPARE(found, reads);
  QCOMPARE(saved.size(), size);
  if (lossless) QCOMPARE(Pixels(saved), Pixels(uitest::ReadImage(uitest::PngFile(300, 300))));
}

void ChartSessionTest::nothingToSave_data() {
  QTest::addColumn<SaveFormat>("format");
  QTest::addColumn<QString>("error");
  QTest::newRow("PNG") << SaveFormat::Png << "Cannot save empty PNG";
  QTest::newRow("GIF") << SaveFormat::Gif << "Cannot save empty GIF";
  QTest::newRow("JPG") << SaveFormat::Jpg << "Cannot save an empty picture as JPEG";
  QTest::newRow("BMP") << SaveFormat::Bmp << "Cannot save an empty picture as BMP";
}

void ChartSessionTest::nothingToSave() {
  QFETCH(SaveFormat, format);
  QFETCH(QString, error);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("kept"));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's file");
  }
  reply_.Set([](const HttpRequest&) { return HttpReply{}; });
  const auto session = NewSession();
  QVERIFY(!session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  QString thrown;
  try {
    session->Save(path, format);
  } catch (const std::exception& e) {
    thrown = QString::fromUtf8(e.what());
  }
  QCOMPARE(thrown, error);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("the user's file"));
  QVERIFY(!session->HasImage());
}

void ChartSessionTest::shownChartIsTheAnswerAtFullSize_data() {
  QTest::addColumn<AnswerFormat>("format");
  QTest::addColumn<int>("size");
  QTest::newRow("a PNG answer larger than any view") << AnswerFormat::Png << 500;
  QTest::newRow("a PNG answer smaller than the view") << AnswerFormat::Png << 100;
  QTest::newRow("a GIF answer, written as PNG") << AnswerFormat::Gif << 1;
}

void ChartSessionTest::shownChartIsTheAnswerAtFullSize() {
  QFETCH(AnswerFormat, format);
  QFETCH(int, size);
  reply_.Set([size](const HttpRequest& request) { return uitest::ImageReply(request, size); });
  const auto session = NewSession();
  QVERIFY(ui::ShownChartOf(*session).png.isEmpty());
  QVERIFY(ui::ShownChartOf(*session).image.isNull());
  format_ = format;
  QVERIFY(session->Generate(QStringLiteral("x"), ErrorCorrectionLevel::L, format_, kWindow).shown);
  const ui::ShownChart shown = ui::ShownChartOf(*session);
  QByteArray found;
  const QImage png = uitest::ReadImage(shown.png, &found);
  QCOMPARE(found, QByteArray("png"));
  QCOMPARE(png.size(), QSize(size, size));
  QCOMPARE(shown.image.size(), QSize(size, size));
  QVERIFY(!shown.image.hasAlphaChannel());
  const QImage served =
      uitest::ReadImage(format == AnswerFormat::Gif ? uitest::TinyGifFile() : uitest::PngFile(size, size));
  QCOMPARE(Pixels(png), Pixels(served));
  QCOMPARE(Pixels(shown.image), Pixels(served));
}

QTEST_GUILESS_MAIN(ChartSessionTest)
#include "ChartSessionTest.moc"
