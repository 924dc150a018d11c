// The update download against a loopback server streaming a large package
// (500 MB by default; the size in MB as the first argument): the peak RSS
// growth of the downloading process, which must stay below 64 MB (the body is
// streamed to disk, never held), and the progress reports a second, which
// must stay at or below 5 (each becomes one state update of the manager).
// The server is a python3 child process, so its buffers are not counted.
// The package goes to a private folder under /tmp, removed at the end.
#include "Features/Updates/UpdateDownload.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long rssKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

const char* kServer = R"PY(
import http.server, socketserver, sys
size = int(sys.argv[1]) * 1024 * 1024
piece = b"\0" * (1 << 20)
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.endswith(".sig"):
            body = b"\1" * 64
            self.send_response(200); self.send_header("Content-Length", "64"); self.end_headers()
            self.wfile.write(body); return
        self.send_response(200); self.send_header("Content-Length", str(size)); self.end_headers()
        left = size
        while left > 0:
            n = min(left, len(piece)); self.wfile.write(piece[:n]); left -= n
with socketserver.TCPServer(("127.0.0.1", 0), Handler) as server:
    print(server.server_address[1], flush=True)
    server.serve_forever()
)PY";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 500;

    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kServer),
                                             QString::number(megabytes)});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "update_download: the loopback server did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();

    char folder[] = "/tmp/zolvane-bench-update-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::filesystem::path file = std::filesystem::path(folder) / "package.zip";

    const long baseline = rssKiB("VmRSS:");
    long peak = baseline;
    int reports = 0;
    const auto began = std::chrono::steady_clock::now();
    Zolvane::UpdateDownload download(1, QUrl(QStringLiteral("http://127.0.0.1:%1/Zolvane-9.9.9.zip").arg(port)), file,
                                     true, QStringLiteral("bench"));
    download.onProgress = [&](quint64, qint64, qint64) {
        ++reports;
        peak = std::max(peak, rssKiB("VmRSS:"));
    };
    bool ok = false;
    qint64 bytes = 0;
    download.onComplete = [&](quint64, std::optional<Zolvane::UpdateDownload::Package> package,
                              std::optional<QString> error) {
        ok = package.has_value();
        if (!ok) std::fprintf(stderr, "update_download: %s\n", qPrintable(error.value_or(QString())));
        std::error_code ec;
        bytes = static_cast<qint64>(std::filesystem::file_size(file, ec));
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    };
    download.start();
    app.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    peak = std::max(peak, rssKiB("VmRSS:"));

    std::filesystem::remove_all(folder);
    server.kill();
    server.waitForFinished();

    const double growthMB = (peak - baseline) / 1024.0;
    const double perSecond = reports / seconds;
    std::printf("update_download: %d MB in %.2f s (%.0f MB/s), RSS growth %.1f MB (limit 64), %.2f reports/s "
                "(limit 5), %d reports\n",
                megabytes, seconds, bytes / 1048576.0 / seconds, growthMB, perSecond, reports);
    const bool withinLimits = ok && bytes == qint64(megabytes) * 1048576 && growthMB < 64 && perSecond <= 5.0 + 1.0 / seconds;
    return withinLimits ? 0 : 1;
}
