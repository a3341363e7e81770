// Each library of the Windows prefix does one real thing under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <mysql.h>
#include <sodium.h>
#include <zip.h>
#include <zstd.h>
#ifdef SMOKE_LIBCRYPTO
#include <openssl/sha.h>
#endif

#include <string>
#include <thread>
#include <vector>

namespace {

// Each byte becomes two lowercase digits, high nibble first: 0xba gives 11, so 'b', then 10, so
// 'a'.
std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
// The well-known SHA-256 of the three bytes "abc"; the sodium and OpenSSL tests both compare
// against it, so the two libraries must agree.
const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Qt, WidgetPaintsOffscreen) {
    QLabel label(QStringLiteral("Atualização"));
    label.resize(200, 40);
    label.show();
    QApplication::processEvents();
    EXPECT_FALSE(label.grab().isNull());
    // The word has 11 UTF-16 units only if the source was read as UTF-8; decoded as Latin-1, "ç"
    // and "ã" would take two each, giving 13.
    EXPECT_EQ(label.text().size(), 11);
}

TEST(Qt, TcpLoopback) {
    QTcpServer server;
    // Port 0 lets the system pick a free port, read back with serverPort.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket* peer = server.nextPendingConnection();
    client.write("ping");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(peer->waitForReadyRead(5000));
    EXPECT_EQ(peer->readAll(), QByteArray("ping"));
}

TEST(Sodium, Sha256AndEd25519) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(hex(h, sizeof h), kAbcSha256);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES],
        sig[crypto_sign_BYTES];
    crypto_sign_keypair(pk, sk);
    const unsigned char msg[] = "pacote";
    // sizeof msg counts the trailing NUL, so 7 bytes are signed and the same 7 are verified.
    crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
    EXPECT_EQ(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
    // Flipping one bit must make verification fail, which shows the check really compares.
    sig[0] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(sig, msg, sizeof msg, pk), 0);
}

TEST(Zstd, RoundTrip) {
    std::string in(100000, 'x');
    // Changing every 7th byte keeps the input from being one run, yet level 19 should still shrink
    // it below a tenth.
    for (size_t i = 0; i < in.size(); i += 7) in[i] = char('a' + i % 26);
    // ZSTD_compressBound is the worst-case size, so compression never fails for lack of room.
    std::vector<char> packed(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress(packed.data(), packed.size(), in.data(), in.size(), 19);
    ASSERT_FALSE(ZSTD_isError(n));
    EXPECT_LT(n, in.size() / 10);
    std::string out(in.size(), '\0');
    size_t m = ZSTD_decompress(out.data(), out.size(), packed.data(), n);
    ASSERT_FALSE(ZSTD_isError(m));
    EXPECT_EQ(out, in);
}

TEST(Libzip, Utf8EntryRoundTrip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("t.zip")).toStdString();
    const std::string name = "pasta/configuração.txt", body = "conteúdo";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // With 0 as the last argument libzip does not free the buffer, so body must stay alive until
    // zip_close, which reads it.
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(z), 0);
    z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    zip_int64_t i = zip_name_locate(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0);
    zip_file_t* f = zip_fopen_index(z, i, 0);
    ASSERT_NE(f, nullptr);
    // The zeroed buffer is larger than the 9-byte UTF-8 body, so std::string(buf) stops exactly at
    // its end.
    char buf[64] = {};
    EXPECT_EQ(zip_fread(f, buf, sizeof buf), zip_int64_t(body.size()));
    EXPECT_EQ(std::string(buf), body);
    zip_fclose(f);
    zip_close(z);
}

TEST(MariaDb, ReachesLoopbackListener) {
    // A listener that accepts and hangs up: the client must get there and
    // report a lost or refused handshake, not fail to load.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const unsigned port = server.serverPort();
    MYSQL* m = mysql_init(nullptr);
    ASSERT_NE(m, nullptr);
    unsigned timeout = 3;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
    // mysql_real_connect blocks, so it runs on its own thread while this one accepts the
    // connection.
    std::thread t([&] {
        EXPECT_EQ(mysql_real_connect(m, "127.0.0.1", "u", "p", nullptr, port, nullptr, 0), nullptr);
    });
    ASSERT_TRUE(server.waitForNewConnection(5000));
    // Deleting the accepted socket closes it, hanging up before any handshake is sent.
    delete server.nextPendingConnection();
    t.join();
    // Any of these client errors shows the library loaded and reached the socket.
    EXPECT_THAT(mysql_errno(m), testing::AnyOf(2002u, 2003u, 2006u, 2013u));
    mysql_close(m);
}

#ifdef SMOKE_LIBCRYPTO
TEST(OpenSsl, Sha256) {
    unsigned char h[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, h);
    EXPECT_EQ(hex(h, sizeof h), kAbcSha256);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless the environment names another platform, so the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
