// FtpManager against a real FTP server on 127.0.0.1: the release choice from a listing,
// the failure log, the check queueing rules and the installer download with its faults.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "constants.h"
#include "ftpmanager.h"
#include "scriptedftpserver.h"
#include "tst_upgrade_support.h"

using namespace upgradetest;

namespace {

QString dirLine(const QString& name) {
  return QStringLiteral("drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 ") + name;
}
QString fileLine(const QString& name) {
  return QStringLiteral("-rw-r--r--   1 owner    group        1024 Jan 01 00:00 ") + name;
}

const QString kRemote28 = QStringLiteral("/ZRT/V1.0.0.28/StelvoxSetup_V1.0.0.28.run");

// Sends `total` bytes of a file over the data connection in `chunk`s, one every `intervalMs`
// (0: as fast as the client takes them), announcing `announced` bytes; then ends as a
// normal transfer does.
void serveFile(ScriptedFtpServer& server, qint64 announced, qint64 total, int chunk,
               int intervalMs) {
  server.on("SIZE", [&server, announced](const QByteArray&) {
    server.send("213 " + QByteArray::number(announced) + "\r\n");
  });
  server.on("RETR", [&server, total, chunk, intervalMs](const QByteArray&) {
    server.withData([&server, total, chunk, intervalMs](QTcpSocket* d) {
      server.send("150 Opening BINARY mode data connection\r\n");
      auto* timer = new QTimer(d);
      auto sent = std::make_shared<qint64>(0);
      const QByteArray bytes(chunk, 'x');
      QObject::connect(timer, &QTimer::timeout, d, [&server, d, timer, sent, total, bytes] {
        if (d->bytesToWrite() > 4 * bytes.size() + 1024 * 1024) return;
        const qint64 n = qMin<qint64>(bytes.size(), total - *sent);
        d->write(bytes.constData(), n);
        *sent += n;
        if (*sent < total) return;
        timer->stop();
        d->disconnectFromHost();
        server.send("226 Transfer complete\r\n");
      });
      timer->start(intervalMs);
    });
  });
}

}  // namespace

class TestFtpManager : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_home;
  QTemporaryDir m_downloads;
  ReleaseTree m_listingTree;
  FtpServer m_listingServer;

  void pointAtServer(FtpManager& manager, quint16 port, const QString& password = kPassword) {
    manager.setServer(QStringLiteral("127.0.0.1"), port, kUser, password);
  }
  // One check; returns the reported release, or "<none>" when nothing was reported.
  QString checkOnce(FtpManager& manager) {
    QSignalSpy spy(&manager, &FtpManager::signalNeedUpdate);
    manager.checkNewestVersion();
    if (!spy.wait(30000)) return QStringLiteral("<none>");
    return spy.at(0).at(0).toString();
  }
  QString localPath(const QString& name = QStringLiteral("StelvoxSetup_V1.0.0.28.run")) const {
    return m_downloads.path() + '/' + name;
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_home.isValid());
    QVERIFY(m_downloads.isValid());
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    FtpServer::Options options;
    options.extraList = m_listingTree.extraListFile();
    QVERIFY(QDir().mkpath(m_listingTree.zrt()));
    QVERIFY(m_listingServer.start(m_listingTree.root(), options));
  }

  void init() {
    QDir dir(m_downloads.path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::System)) dir.remove(name);
  }

  // The version rules against the program's own version V1.0.0.27.
  void newerThanCurrent_data() {
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("newer");
    QTest::newRow("same") << "V1.0.0.27" << false;
    QTest::newRow("extra segment") << "V1.0.0.27.1" << true;
    QTest::newRow("V1.0.1") << "V1.0.1" << true;
    QTest::newRow("V1.1") << "V1.1" << true;
    QTest::newRow("V1.0 prefix") << "V1.0" << false;
    QTest::newRow("V1.0.0 prefix") << "V1.0.0" << false;
    QTest::newRow("numeric not text") << "V1.0.0.100" << true;
    QTest::newRow("trailing text ignored") << "V1.0.0.28-beta" << true;
    QTest::newRow("unreadable") << "Vnext" << false;
    QTest::newRow("older major") << "V0.9.9.99" << false;
  }
  void newerThanCurrent() {
    QFETCH(QString, release);
    QFETCH(bool, newer);
    QCOMPARE(
        FtpManager::releaseVersion(release) > FtpManager::releaseVersion(COMMON::kProgramVersion),
        newer);
    QCOMPARE(FtpManager::newerRelease(COMMON::kProgramVersion, release),
             newer ? release : COMMON::kProgramVersion);
  }

  void newerReleaseKeepsFirstOnTie() {
    QCOMPARE(FtpManager::newerRelease("V1.0.0.28", "V1.0.0.28-r2"), QString("V1.0.0.28"));
    QCOMPARE(FtpManager::newerRelease("V1.0.0.28-r2", "V1.0.0.28"), QString("V1.0.0.28-r2"));
    QCOMPARE(FtpManager::newerRelease("", "Vnext"), QString("Vnext"));
    QCOMPARE(FtpManager::newerRelease("Vnext", "V0.0.1"), QString("V0.0.1"));
    QCOMPARE(FtpManager::newerRelease("V1.0", ""), QString("V1.0"));
  }

  void safeReleaseNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "V1.0.0.28" << true;
    QTest::newRow("one number") << "V2" << true;
    QTest::newRow("lower case") << "v1.0.0.28" << false;
    QTest::newRow("bare V") << "V" << false;
    QTest::newRow("suffix") << "V1.0.0.28-beta" << false;
    QTest::newRow("slash") << "V1.0/../../x" << false;
    QTest::newRow("backslash") << "V1.0\\..\\x" << false;
    QTest::newRow("double dot") << "V1..0" << false;
    QTest::newRow("trailing dot") << "V1.0." << false;
    QTest::newRow("blank") << "V1.0 x" << false;
    QTest::newRow("newline") << "V1.0\n" << false;
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("V1.\u0663") << false;
    QTest::newRow("absurdly long") << "V" + QString(40, '1') << false;
  }
  void safeReleaseNames() {
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(FtpManager::isSafeReleaseName(name), safe);
  }

  void statusTexts_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("unconnected omits the message")
        << 0 << 3 << "FTP current state: [[unconnected]] current command: [[ConnectToHost]]";
    QTest::newRow("connected")
        << 3 << 4
        << "FTP current state: [[Connected]] current command: [[Login]] error message: "
           "[[Login failed:\nbad password]]";
    QTest::newRow("logged in listing")
        << 4 << 6
        << "FTP current state: [[LoggedIn]] current command: [[List]] error message: "
           "[[Login failed:\nbad password]]";
    QTest::newRow("host lookup, raw")
        << 1 << 14
        << "FTP current state: [[HostLookup]] current command: [[RawCommand]] error message: "
           "[[Login failed:\nbad password]]";
    QTest::newRow("closing, none")
        << 5 << 0
        << "FTP current state: [[Closing]] current command: [[None]] error message: "
           "[[Login failed:\nbad password]]";
    QTest::newRow("unknown state and command")
        << 6 << 15
        << "FTP current state: [[error state]] current command: [[Unknown Command]] error "
           "message: [[Login failed:\nbad password]]";
    QTest::newRow("negative values")
        << -1 << -1
        << "FTP current state: [[error state]] current command: [[Unknown Command]] error "
           "message: [[Login failed:\nbad password]]";
  }
  void statusTexts() {
    QFETCH(int, state);
    QFETCH(int, command);
    QFETCH(QString, text);
    QCOMPARE(FtpManager::statusText(state, command, QStringLiteral("Login failed:\nbad password")),
             text);
  }

  void commandNames() {
    const QStringList expected = {"None",      "SetTransferMode",
                                  "SetProxy",  "ConnectToHost",
                                  "Login",     "Close",
                                  "List",      "Cd",
                                  "Get",       "Put",
                                  "Remove",    "Mkdir",
                                  "Rmdir",     "Rename",
                                  "RawCommand"};
    for (int i = 0; i < expected.size(); ++i) QCOMPARE(FtpManager::commandName(i), expected.at(i));
  }

  void downloadUrlCarriesAccount() {
    FtpManager manager;
    const QUrl defaultUrl = manager.downloadUrl(kRemote28);
    QCOMPARE(defaultUrl.scheme(), QString("ftp"));
    QCOMPARE(defaultUrl.host(), COMMON::kUpdateServerHost.toLower());
    QCOMPARE(defaultUrl.port(), 8887);
    QCOMPARE(defaultUrl.userName(), COMMON::kUpdateAccountName);
    QCOMPARE(defaultUrl.password(), COMMON::kUpdateAccountPassword);
    QCOMPARE(defaultUrl.path(), kRemote28);
    pointAtServer(manager, 2121);
    QCOMPARE(manager.downloadUrl("/ZRT/x").toString(),
             QString("ftp://testupdate:pw4tests@127.0.0.1:2121/ZRT/x"));
  }

  // The release the server's listing of /ZRT yields, as signalNeedUpdate reports it.
  void listingChoosesRelease_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("reported");
    const auto d = dirLine;
    QTest::newRow("nothing at all") << QStringList() << "";
    QTest::newRow("no V directory") << QStringList{d("releases"), d("Old")} << "";
    QTest::newRow("same as running") << QStringList{d("V1.0.0.27")} << "";
    QTest::newRow("newest, ascending")
        << QStringList{d("V1.0.0.28"), d("V1.0.0.29"), d("V1.0.0.30")} << "V1.0.0.30";
    QTest::newRow("newest, shuffled")
        << QStringList{d("V1.0.0.30"), d("V1.0.0.28"), d("V1.0.0.29")} << "V1.0.0.30";
    QTest::newRow("newest, descending")
        << QStringList{d("V1.0.0.30"), d("V1.0.0.29"), d("V1.0.0.28")} << "V1.0.0.30";
    QTest::newRow("tie keeps first") << QStringList{d("V1.0.0.28"), d("V1.0.0.028")} << "V1.0.0.28";
    QTest::newRow("tie keeps first, reversed")
        << QStringList{d("V1.0.0.028"), d("V1.0.0.28")} << "V1.0.0.028";
    QTest::newRow("longer is newer")
        << QStringList{d("V1.0.0.27"), d("V1.0.0.27.1")} << "V1.0.0.27.1";
    QTest::newRow("prefixes are older") << QStringList{d("V1.0"), d("V1.0.0")} << "";
    QTest::newRow("lower case ignored")
        << QStringList{d("v9.0.0.0"), d("V1.0.0.28")} << "V1.0.0.28";
    QTest::newRow("plain file ignored")
        << QStringList{fileLine("V9.0.0.0"), d("V1.0.0.28")} << "V1.0.0.28";
    QTest::newRow("unreadable first") << QStringList{d("Vnext"), d("V1.0.0.28")} << "V1.0.0.28";
    QTest::newRow("unreadable only") << QStringList{d("Vnext")} << "";
    QTest::newRow("hostile names")
        << QStringList{d("V99.0.0.0/../../../tmp/evil"), d("V98.0.0.0 .bashrc"),
                       d("V97.0\\..\\evil"), d("V96.0.0.0-beta"), d("V1.0.0.28")}
        << "V1.0.0.28";
    QTest::newRow("hostile only") << QStringList{d("V99.0.0.0/../../../tmp/evil")} << "";
  }
  void listingChoosesRelease() {
    QFETCH(QStringList, lines);
    QFETCH(QString, reported);
    QVERIFY(m_listingTree.setExtraListing(lines));
    FtpManager manager;
    pointAtServer(manager, m_listingServer.port());
    QCOMPARE(checkOnce(manager), reported);
  }

  void secondCheckWhileConnectingIsIgnored() {
    QVERIFY(m_listingTree.setExtraListing({dirLine("V1.0.0.28")}));
    FtpManager manager;
    pointAtServer(manager, m_listingServer.port());
    QSignalSpy spy(&manager, &FtpManager::signalNeedUpdate);
    const int listId = manager.checkNewestVersion();
    QVERIFY(listId > 1);
    // Connect, login and listing are queued: a second check queues nothing.
    QCOMPARE(manager.checkNewestVersion(), 1);
    QVERIFY(spy.wait(30000));
    // Logged in now, a check queues only its listing; one while it runs queues nothing.
    QVERIFY(manager.checkNewestVersion() > listId);
    QCOMPARE(manager.checkNewestVersion(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 30000);
    for (const auto& arguments : spy) QCOMPARE(arguments.at(0).toString(), QString("V1.0.0.28"));
  }

  void rejectedLoginIsLoggedOnly() {
    LogCapture log;
    FtpManager manager;
    pointAtServer(manager, m_listingServer.port(), QStringLiteral("wrong!!!"));
    QSignalSpy spy(&manager, &FtpManager::signalNeedUpdate);
    manager.checkNewestVersion();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("FTP command Failed. (FTP current state: [["), 30000);
    QVERIFY(log.contains("current command: [[Login]] error message: [[Login failed:"));
    QVERIFY(log.contains("FtpManager::onCmdFinished"));
    QCOMPARE(spy.count(), 0);

    // The next check starts from a fresh login and succeeds.
    QVERIFY(m_listingTree.setExtraListing({dirLine("V1.0.0.28")}));
    pointAtServer(manager, m_listingServer.port());
    QCOMPARE(checkOnce(manager), QString("V1.0.0.28"));
  }

  void refusedConnectionIsLoggedOnly() {
    quint16 closedPort = 0;
    {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      closedPort = probe.serverPort();
    }
    LogCapture log;
    FtpManager manager;
    pointAtServer(manager, closedPort);
    QSignalSpy spy(&manager, &FtpManager::signalNeedUpdate);
    manager.checkNewestVersion();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("FTP command Failed. ("), 30000);
    QVERIFY(
        log.contains("FTP command Failed. (FTP current state: [[unconnected]] current command: "
                     "[[ConnectToHost]])"));
    QCOMPARE(spy.count(), 0);
  }

  void downloadWritesExactBytes() {
    ReleaseTree tree;
    const QByteArray installer = installerBytes(300 * 1024);
    QVERIFY(tree.addRelease("V1.0.0.28", installer));
    FtpServer server;
    QVERIFY(server.start(tree.root()));

    // A leftover file of the same name is replaced, not appended to.
    QVERIFY(writeFile(localPath(), "stale leftover"));
    FtpManager manager;
    pointAtServer(manager, server.port());
    QSignalSpy progress(&manager, &FtpManager::downloadProgress);
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(manager.isDownloading());
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), localPath());
    QVERIFY(!manager.isDownloading());
    QVERIFY(readFile(localPath()) == installer);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(installer.size()));
  }

  void existingLinkIsNotFollowed() {
    ReleaseTree tree;
    const QByteArray installer = installerBytes(4096, 3);
    QVERIFY(tree.addRelease("V1.0.0.28", installer));
    FtpServer server;
    QVERIFY(server.start(tree.root()));

    const QString victim = m_downloads.path() + "/victim.txt";
    QVERIFY(writeFile(victim, "keep me"));
    QVERIFY(QFile::link(victim, localPath()));
    FtpManager manager;
    pointAtServer(manager, server.port());
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(readFile(victim), QByteArray("keep me"));
    QVERIFY(!QFileInfo(localPath()).isSymLink());
    QVERIFY(readFile(localPath()) == installer);
  }

  void failedTransfersReportInterruption_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("logged");
    QTest::newRow("missing file") << "/ZRT/V1.0.0.29/StelvoxSetup_V1.0.0.29.run" << kPassword
                                  << "Download failed. (";
    QTest::newRow("rejected account") << kRemote28 << "wrong!!!"
                                      << "Download failed. (";
    QTest::newRow("empty file") << "/ZRT/V1.0.0.30/StelvoxSetup_V1.0.0.30.run" << kPassword
                                << "server sent an empty file";
  }
  void failedTransfersReportInterruption() {
    QFETCH(QString, remote);
    QFETCH(QString, password);
    QFETCH(QString, logged);
    ReleaseTree tree;
    QVERIFY(tree.addRelease("V1.0.0.28", installerBytes(2048)));
    QVERIFY(tree.addRelease("V1.0.0.30", QByteArray()));
    FtpServer server;
    QVERIFY(server.start(tree.root()));

    LogCapture log;
    FtpManager manager;
    pointAtServer(manager, server.port(), password);
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QVERIFY(manager.downloadFile(remote, localPath()));
    QVERIFY(finished.wait(60000));
    // Reported like an interruption, so nobody offers to run what arrived.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(QFileInfo(localPath()).size(), qint64(0));
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    QVERIFY(!log.contains(kPassword));
  }

  void cancelMidTransfer() {
    ReleaseTree tree;
    QVERIFY(tree.addRelease("V1.0.0.28", installerBytes(1024 * 1024)));
    FtpServer server;
    FtpServer::Options slow;
    slow.writeLimit = 64 * 1024;
    QVERIFY(server.start(tree.root(), slow));

    FtpManager manager;
    pointAtServer(manager, server.port());
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QSignalSpy errors(&manager, &FtpManager::error);
    qint64 receivedAtCancel = -1;
    connect(&manager, &FtpManager::downloadProgress, &manager, [&](qint64 received, qint64) {
      if (received <= 0 || !manager.isDownloading() || receivedAtCancel >= 0) return;
      receivedAtCancel = received;
      manager.cancelDownload();
    });
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(receivedAtCancel > 0 && receivedAtCancel < 1024 * 1024);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(QFileInfo(localPath()).size(), qint64(0));
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.last().at(0).value<QNetworkReply::NetworkError>(),
             QNetworkReply::OperationCanceledError);
  }

  void frozenServerEndsWithinBound() {
    ReleaseTree tree;
    QVERIFY(tree.addRelease("V1.0.0.28", installerBytes(512 * 1024)));
    FtpServer server;
    FtpServer::Options freezing;
    freezing.freezeAfter = 64 * 1024;
    QVERIFY(server.start(tree.root(), freezing));

    LogCapture log;
    FtpManager manager;
    manager.setStallTimeout(1500);
    pointAtServer(manager, server.port());
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QSignalSpy errors(&manager, &FtpManager::error);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(finished.wait(60000));
    QVERIFY(clock.elapsed() >= 1000);  // coarse timers may fire a little early
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(QFileInfo(localPath()).size(), qint64(0));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::TimeoutError);
    QVERIFY(log.contains("Download failed. (no data received for 1.5 s"));
  }

  void secondDownloadIsRefusedWhileOneRuns() {
    ReleaseTree tree;
    QVERIFY(tree.addRelease("V1.0.0.28", installerBytes(256 * 1024)));
    FtpServer server;
    FtpServer::Options slow;
    slow.writeLimit = 64 * 1024;
    QVERIFY(server.start(tree.root(), slow));

    FtpManager manager;
    pointAtServer(manager, server.port());
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(!manager.downloadFile(kRemote28, localPath("other.run")));
    QVERIFY(!QFile::exists(localPath("other.run")));
    manager.cancelDownload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
  }

  // Transfers that must never count as a whole installer.
  void hostileTransfersEndAsInterruptions_data() {
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("logged");
    QTest::newRow("closed short of the announced size")
        << qint64(200000) << qint64(100000) << 0 << "ended after 100000 of 200000 bytes";
    QTest::newRow("larger than the bound")
        << qint64(0) << qint64(1024 * 1024) << 0 << "sent more than 262144 bytes";
    QTest::newRow("trickling below the rate floor")
        << qint64(1024 * 1024) << qint64(1024 * 1024) << 100 << "slower than 4096 bytes/s";
  }
  void hostileTransfersEndAsInterruptions() {
    QFETCH(qint64, announced);
    QFETCH(qint64, sent);
    QFETCH(int, intervalMs);
    QFETCH(QString, logged);
    ScriptedFtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    serveFile(server, announced, sent, intervalMs ? 200 : 16384, intervalMs);

    LogCapture log;
    FtpManager manager;
    manager.setMaxTransferBytes(256 * 1024);
    manager.setRateFloor(4096, 1000);
    pointAtServer(manager, server.port());
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(!QFile::exists(localPath()));
    QVERIFY(QDir(m_downloads.path()).entryList(QDir::Files).isEmpty());
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
  }

  void largeInstallerGoesToDiskNotMemory() {
    constexpr qint64 kSize = 200 * 1024 * 1024;
    ScriptedFtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    serveFile(server, kSize, kSize, 256 * 1024, 0);
    FtpManager manager;
    pointAtServer(manager, server.port());
    QSignalSpy finished(&manager, &FtpManager::downloadFinished);
    const qint64 before = residentKiB();
    qint64 peak = before;
    connect(&manager, &FtpManager::downloadProgress, &manager,
            [&peak] { peak = qMax(peak, residentKiB()); });
    QVERIFY(manager.downloadFile(kRemote28, localPath()));
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(QFileInfo(localPath()).size(), kSize);
    QVERIFY2(peak - before < 64 * 1024, qPrintable(QString::number(peak - before)));
  }

  // Servers that try to hold a check open, or to grow the client: each check ends within
  // its bound, with one error in the log and memory as it was.
  void hostileServersCannotHoldACheck_data() {
    QTest::addColumn<QByteArray>("listReply");
    QTest::addColumn<bool>("holdDataOpen");
    QTest::addColumn<QByteArray>("chatter");
    QTest::newRow("226 with the data connection held open, then chatter")
        << QByteArray("150 Here\r\n226 Done\r\n") << true
        << QByteArray("211-chatter chatter chatter\r\n").repeated(32 * 1024);
    QTest::newRow("a preliminary reply again and again")
        << QByteArray("150 Here\r\n") << true << QByteArray("150 Still working\r\n");
  }
  void hostileServersCannotHoldACheck() {
    QFETCH(QByteArray, listReply);
    QFETCH(bool, holdDataOpen);
    QFETCH(QByteArray, chatter);
    ScriptedFtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTimer flood;
    server.on("LIST", [&](const QByteArray&) {
      server.withData([&, holdDataOpen](QTcpSocket* d) {
        d->write(dirLine("V1.0.0.28").toUtf8() + "\r\n");
        if (!holdDataOpen) d->disconnectFromHost();
        server.send(listReply);
        // Only as fast as the client takes it: the server's own buffer must not grow here.
        connect(&flood, &QTimer::timeout, &server, [&] {
          if (server.pendingOutput() < 1024 * 1024) server.send(chatter);
        });
        flood.start(20);
      });
    });

    LogCapture log;
    FtpManager manager;
    manager.setCheckTimeout(3000);
    pointAtServer(manager, server.port());
    QSignalSpy reported(&manager, &FtpManager::signalNeedUpdate);
    const qint64 before = residentKiB();
    QElapsedTimer clock;
    clock.start();
    manager.checkNewestVersion();
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isChecking(), 20000);
    flood.stop();
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(log.contains("the update check took longer than 3 s"));
    QVERIFY(log.contains("FTP command Failed."));
    QCOMPARE(reported.count(), 0);
    QVERIFY2(residentKiB() - before < 64 * 1024,
             qPrintable(QString::number(residentKiB() - before)));
  }

  void serverTextIsMadeHarmless() {
    ScriptedFtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.greeting = "\x1b[2J\x1b]0;owned\x07junk\r\n220 Ready\r\n";
    server.on("PASS", [&server](const QByteArray&) {
      server.send("530-\x1b[31mDenied\r\n[Critical] forged line\r\n530 Bye" +
                  QByteArray(5000, 'z') + "\r\n");
    });
    LogCapture log;
    FtpManager manager;
    pointAtServer(manager, server.port());
    manager.checkNewestVersion();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("FTP command Failed."), 30000);
    QVERIFY(log.contains("line without a valid code dropped"));
    QVERIFY2(allPrintable(log.lines()), qPrintable(log.lines().join('\n')));
    for (const QString& line : log.lines()) QVERIFY(line.size() < 1200);
  }

  void passiveAddressElsewhereIsNotFollowed() {
    // A third party on another address, at the very port the reply names.
    QTcpServer thirdParty;
    if (!thirdParty.listen(QHostAddress("127.0.0.2"))) QSKIP("No 127.0.0.2 here");
    const quint16 port = thirdParty.serverPort();
    connect(&thirdParty, &QTcpServer::newConnection, &thirdParty, [&] {
      QTcpSocket* s = thirdParty.nextPendingConnection();
      s->write(dirLine("V9.9.9.9").toUtf8() + "\r\n");
      s->disconnectFromHost();
    });
    ScriptedFtpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(server.openDataAt(QHostAddress::LocalHost, port));
    server.listing = {dirLine("V1.0.0.28").toUtf8() + "\r\n"};
    server.on("PASV", [&server, port](const QByteArray&) {
      server.send("227 Entering Passive Mode (127,0,0,2," + QByteArray::number(port >> 8) + ',' +
                  QByteArray::number(port & 0xFF) + ")\r\n");
    });
    LogCapture log;
    FtpManager manager;
    pointAtServer(manager, server.port());
    QCOMPARE(checkOnce(manager), QString("V1.0.0.28"));
    QVERIFY(log.contains("named 127.0.0.2 for the data connection"));
  }

  void unwritableTargetIsRefused() {
    FtpManager manager;
    QVERIFY(!manager.downloadFile(kRemote28, m_downloads.path() + "/no/such/folder/x.run"));
    QVERIFY(!manager.isDownloading());
  }
};

QTEST_GUILESS_MAIN(TestFtpManager)
#include "tst_ftpmanager.moc"
