// Deliberate data races on a variable of our own, one per way our code runs: on plain threads, inside
// an OpenSSL callback, inside Qt's event loop and on a thread that Qt started. Each case must be
// reported by ThreadSanitizer under the project's suppressions: a suppression that hid one of them
// would hide the same race in the server's own code.
//
// Usage: tsan_probe plain | openssl-callback | qt-event-loop | qt-thread

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

// Written from two threads with nothing ordering the writes: the race every case makes. Outside the
// unnamed namespace, so that the compiler keeps stores that this program never reads.
extern int g_nRacyValue;
int g_nRacyValue = 0;

namespace {

// Each case writes the variable through a site of its own, so the report names the case's site.
[[gnu::noinline]] void ProbeSiteOtherThread() { g_nRacyValue = 1; }
[[gnu::noinline]] void ProbeSitePlainThread() { g_nRacyValue = 2; }
[[gnu::noinline]] void ProbeSiteOpenSslCallback() { g_nRacyValue = 3; }
[[gnu::noinline]] void ProbeSiteQtSlot() { g_nRacyValue = 4; }
[[gnu::noinline]] void ProbeSiteQtThread() { g_nRacyValue = 5; }

int RacePlain() {
    std::thread other(ProbeSiteOtherThread);
    ProbeSitePlainThread();
    other.join();
    return 0;
}

void InfoCallback(const SSL*, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) != 0) ProbeSiteOpenSslCallback();
}

// A client handshake over memory buffers: libssl calls the info callback when it starts, although no
// server ever answers the hello.
int RaceInOpenSslCallback() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return 2;
    SSL_CTX_set_info_callback(ctx.get(), InfoCallback);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl) return 2;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        return 2;
    }
    SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
    SSL_set_connect_state(ssl.get());
    std::thread other(ProbeSiteOtherThread);
    const int result = SSL_do_handshake(ssl.get());
    other.join();
    // Without a server the handshake can only wait for its answer.
    return result <= 0 && SSL_get_error(ssl.get(), result) == SSL_ERROR_WANT_READ ? 0 : 2;
}

int RaceInQtEventLoop(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread other(ProbeSiteOtherThread);
    QTimer::singleShot(0, &app, [] {
        ProbeSiteQtSlot();
        QCoreApplication::quit();
    });
    const int result = app.exec();
    other.join();
    return result;
}

int RaceOnQtThread() {
    std::unique_ptr<QThread> thread(QThread::create(ProbeSiteQtThread));
    thread->start();
    ProbeSitePlainThread();
    return thread->wait() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* which = argc > 1 ? argv[1] : "";
    if (std::strcmp(which, "plain") == 0) return RacePlain();
    if (std::strcmp(which, "openssl-callback") == 0) return RaceInOpenSslCallback();
    if (std::strcmp(which, "qt-event-loop") == 0) return RaceInQtEventLoop(argc, argv);
    if (std::strcmp(which, "qt-thread") == 0) return RaceOnQtThread();
    std::fprintf(stderr, "usage: tsan_probe plain | openssl-callback | qt-event-loop | qt-thread\n");
    return 2;
}
