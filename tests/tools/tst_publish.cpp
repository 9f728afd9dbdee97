// The real korvina-publish against real trees: whatever cannot be published whole refuses the
// publication, names the path, and leaves what is served exactly as it was.
#include "publisher.h"
#include "service/releasesignature.h"
#include "sync/releasedocument.h"
#include "syncfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SyncFixture;

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    void refusalsChangeNothingServed();
    void releasesSwitchInOneStep();
    void signedReleases();
    void publisherCannotHurtItsHost();

private:
    QTemporaryDir dir;
};

// What a release serves besides its document, which is numbered and dated anew each time.
static QMap<QString, QByteArray> bodiesAndList(const QString &launcherDir)
{
    QMap<QString, QByteArray> files = snapshot(launcherDir);
    files.remove("release.lst");
    files.remove("release.lst.sig");
    return files;
}

// The publisher's exit code, with what it wrote to stdout and stderr.
static int command(const QStringList &arguments, QByteArray *output)
{
    QProcess publisher;
    publisher.start(PUBLISH_EXE, arguments);
    publisher.waitForFinished(60000);
    *output = publisher.readAllStandardOutput() + publisher.readAllStandardError();
    return publisher.exitStatus() == QProcess::NormalExit ? publisher.exitCode() : -1;
}

void TestPublish::refusalsChangeNothingServed()
{
    const QString work = dir.filePath("refused");
    const QString reference = work + "/reference", out = work + "/out";
    QVERIFY(writeFile(reference + "/data/ok.txt", "ok"));
    QVERIFY(writeArchive(reference + "/models/gta3.img", { { "a.dff", bytes(2048, 1) } }));
    QByteArray errors;
    QCOMPARE(command({ reference, out }, &errors), 0);
    const auto served = snapshot(out);

    // Every problem of the tree is named in one refusal.
    for (const char *name :
        { "models/broken.img", "data/File.txt", "data/.secret", "data/notes.tmp", "data/con.txt",
            "data/com¹.txt", "data/conin$.txt", "data/aσ.txt", "data/aς.txt" })
        QVERIFY(writeFile(reference + '/' + name, "x"));
    QVERIFY(writeArchive(reference + "/models/blank.img", { { "a b.dff", bytes(2048, 2) } }));
    QVERIFY(writeArchive(reference + "/models/twice.img",
        { { "a.dff", bytes(2048, 1) }, { "A.DFF", bytes(2048, 2) } }));
    QCOMPARE(::mkfifo(QFile::encodeName(reference + "/data/pipe").constData(), 0600), 0);
    QVERIFY(QFile::link(reference + "/data/ok.txt", reference + "/data/link"));
    QCOMPARE(command({ reference, out }, &errors), 1);
    for (const char *said : { "models/broken.img: not an IMG archive (version 2)",
             "models/blank.img: element \"a b.dff\" has a name",
             "models/twice.img: element \"A.DFF\" is there twice",
             "data/File.txt: name is not canonical", "data/.secret: hidden name",
             "data/pipe: not a regular file", "data/link: a link",
             "data/notes.tmp: name of a temporary", "data/con.txt: name Windows cannot hold",
             "data/com¹.txt: name Windows cannot hold", "data/conin$.txt: name Windows cannot hold",
             "data/aσ.txt: the same name on Windows as data/aς.txt" })
        QVERIFY2(errors.contains(said), errors.constData());
    QCOMPARE(command({ reference, reference + "/out" }, &errors), 1);
    QVERIFY2(
        errors.contains("the output directory lies inside the reference tree"), errors.constData());

    // Qt refuses to start a program whose real and effective users differ, so a refusal that
    // needs permissions is met in process, by the library the program is a main of.
    const QString secret = reference + "/data/secret.dat";
    QVERIFY(writeFile(secret, "x"));
    QVERIFY(QFile(secret).setPermissions({}));
    {
        Unprivileged user(work, { secret });
        const PublishReport report = publish(reference, out, PublishOptions());
        QVERIFY(!report.ok);
        QVERIFY2(report.problems.contains("data/secret.dat: cannot be read"),
            qPrintable(report.problems.join('\n')));
    }
    QCOMPARE(snapshot(out), served);
}

void TestPublish::releasesSwitchInOneStep()
{
    // Two revisions, each also published alone, to know what a whole release of each holds.
    const QString work = dir.filePath("releases");
    const QString revisions[] = { work + "/a", work + "/b" };
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(revisions[r] + QString("/data/f%1.dat").arg(i),
                bytes(20000, i + (r && i % 4 == 0 ? 100 : 0))));
        QVERIFY(writeArchive(revisions[r] + "/models/gta3.img",
            { { "a.dff", bytes(4096, 7 + r) }, { "b.dff", bytes(2048, 9) } }));
        QVERIFY(publish(revisions[r], work + "/alone" + QString::number(r), PublishOptions()).ok);
    }
    const QMap<QString, QByteArray> whole[]
        = { bodiesAndList(work + "/alone0/launcher"), bodiesAndList(work + "/alone1/launcher") };
    const QString out = work + "/out";
    const auto served = [&] { return bodiesAndList(out + "/launcher"); };

    // Killed at random moments while the other revision is published: the served release is
    // always one whole release, never a mix.
    std::mt19937 random(7);
    // A tree served by an earlier version, a directory in place of the link, is taken over.
    QVERIFY(QDir().mkpath(out));
    QCOMPARE(QProcess::execute("cp", { "-r", work + "/alone0/launcher", out + "/launcher" }), 0);
    QVERIFY(publish(revisions[0], out, PublishOptions()).ok);
    for (int round = 0; round < 16; ++round) {
        const int next = served() == whole[0] ? 1 : 0;
        QProcess publisher;
        publisher.start(PUBLISH_EXE, { revisions[next], out });
        QVERIFY(publisher.waitForStarted());
        QThread::usleep(random() % 150000);
        publisher.kill();
        publisher.waitForFinished();
        const auto now = served();
        QVERIFY2(now == whole[0] || now == whole[1], qPrintable(QString("round %1").arg(round)));
    }
    const PublishReport again = publish(revisions[0], out, PublishOptions());
    QVERIFY2(again.ok, qPrintable(again.error));
    QVERIFY(publish(revisions[1], out, PublishOptions()).ok);
    QCOMPARE(served(), whole[1]);
    QByteArray said;
    QCOMPARE(command({ "--rollback", out }, &said), 0);
    QCOMPARE(served(), whole[0]);

    // A dry run names what would change and writes nothing; verify finds a damaged body.
    const auto releasesBefore = snapshot(out + "/releases");
    QCOMPARE(command({ "--dry-run", revisions[1], out }, &said), 0);
    QVERIFY2(said.contains("changed data/f4.dat (20000 bytes)\nchanged data/f8.dat")
            && said.contains("changed models/gta3.img") && !said.contains("f1.dat"),
        said.constData());
    QCOMPARE(snapshot(out + "/releases"), releasesBefore);
    QCOMPARE(command({ "verify", out }, &said), 0);
    QVERIFY(writeFile(out + "/launcher/filesystem/models/gta3.img_img/a.dff.compressed", "bad"));
    QCOMPARE(command({ "verify", out }, &said), 1);
    QVERIFY2(
        said.contains("models/gta3.img_img/a.dff.compressed: does not unpack"), said.constData());
}

void TestPublish::signedReleases()
{
    const QString work = dir.filePath("signed");
    const QString key = work + "/release.key", out = work + "/out";
    QVERIFY(writeFile(work + "/a/data/f.dat", bytes(5000, 1)));
    QByteArray said;
    QCOMPARE(command({ "genkey", key }, &said), 0);
    const QByteArray publicHex = said.mid(said.indexOf("public key ") + 11, 64);
    QVERIFY2(!ReleaseSignature::keyFromHex(publicHex).isEmpty(), said.constData());
    QCOMPARE(QFile::permissions(key) & (QFile::ReadGroup | QFile::ReadOther), 0);
    const QByteArray keyFile = readFile(key);
    QCOMPARE(command({ "genkey", key }, &said), 1); // a key is never replaced
    QCOMPARE(readFile(key), keyFile);
    QCOMPARE(command({ "genkey", work + "/other.key" }, &said), 0);
    const QByteArray otherHex = said.mid(said.indexOf("public key ") + 11, 64);

    // A key that is none refuses the publication before anything is written.
    QVERIFY(writeFile(work + "/bad.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n"));
    QCOMPARE(command({ "--sign-key", work + "/bad.key", work + "/a", out }, &said), 1);
    QVERIFY2(said.contains("not an Ed25519 private key"), said.constData());
    QVERIFY(!QFileInfo::exists(out));

    // An unsigned first release, then signed ones: the signature is checked by verify, no
    // unsigned release follows a signed one, and no rollback goes back to one.
    QCOMPARE(command({ work + "/a", out }, &said), 0);
    QVERIFY(writeFile(work + "/a/data/g.dat", bytes(100, 2)));
    QCOMPARE(command({ "--sign-key", key, work + "/a", out }, &said), 0);
    QCOMPARE(command({ "verify", "--public-key", publicHex, out }, &said), 0);
    QVERIFY2(said.contains("verified 2 files and the release's signature"), said.constData());
    QCOMPARE(command({ "verify", "--public-key", otherHex, out }, &said), 1);
    QVERIFY2(said.contains("release.lst.sig: missing or not a signature"), said.constData());
    const auto served = bodiesAndList(out + "/launcher");
    QVERIFY(writeFile(work + "/a/data/h.dat", bytes(100, 3)));
    QCOMPARE(command({ work + "/a", out }, &said), 1);
    QVERIFY2(
        said.contains("the served release is signed: publish with --sign-key"), said.constData());
    QCOMPARE(command({ "--rollback", out }, &said), 1);
    QVERIFY2(said.contains("is signed: it is served again as the newest release, which needs "
                           "--sign-key"),
        said.constData());
    // Nor one signed by another key, unless the operator says every launcher knows it.
    QCOMPARE(command({ "--sign-key", work + "/other.key", work + "/a", out }, &said), 1);
    QVERIFY2(said.contains("the served release is signed by another key"), said.constData());
    QCOMPARE(bodiesAndList(out + "/launcher"), served);
    QCOMPARE(
        command({ "--sign-key", work + "/other.key", "--rotate-key", work + "/a", out }, &said), 0);
    QCOMPARE(command({ "verify", "--public-key", publicHex + ',' + otherHex, out }, &said), 0);
    // Served again as the newest release, with an expiry, then renewed: numbers only grow.
    const auto release = [&] {
        ReleaseDocument document;
        return document.parse(readFile(out + "/launcher/release.lst")) ? document
                                                                       : ReleaseDocument();
    };
    const quint64 rotated = release().number;
    QCOMPARE(command({ "--rollback", "--sign-key", work + "/other.key", "--expires-in", "2", out },
                 &said),
        0);
    QCOMPARE(bodiesAndList(out + "/launcher"), served);
    QVERIFY(release().number > rotated);
    QCOMPARE(release().expires, release().published + 2 * 24 * 3600);
    const quint64 rolledBack = release().number;
    QCOMPARE(command({ "renew", "--sign-key", work + "/other.key", out }, &said), 0);
    QVERIFY(release().number > rolledBack);
    QCOMPARE(release().expires, qint64(0));
    QCOMPARE(command({ "verify", "--public-key", otherHex, out }, &said), 0);

    // The installer is signed beside it, as the version it installs.
    const QByteArray installer = bytes(100000, 4);
    QVERIFY(writeFile(work + "/setup.exe", installer));
    QCOMPARE(command({ "sign", "--sign-key", key, work + "/setup.exe" }, &said), 2);
    QCOMPARE(
        command({ "sign", "--sign-key", key, "--version", "2.1.0", work + "/setup.exe" }, &said),
        0);
    QVERIFY(ReleaseSignature::verify(
        ReleaseSignature::installerMessage(
            "2.1.0", QCryptographicHash::hash(installer, QCryptographicHash::Sha256)),
        readFile(work + "/setup.exe.sig"), ReleaseSignature::keyFromHex(publicHex)));
}

void TestPublish::publisherCannotHurtItsHost()
{
    const QString work = dir.filePath("host");
    const QString reference = work + "/reference", out = work + "/out", victim = work + "/victim";
    QVERIFY(writeFile(reference + "/data/a.txt", "a"));
    QVERIFY(writeFile(victim + "/precious.txt", "keep me"));
    QByteArray said;
    QCOMPARE(command({ reference, out }, &said), 0);
    const QString first
        = QDir(out + "/releases").entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);

    // Publishing what is served again makes no release, so it prunes no history.
    QCOMPARE(command({ reference, out }, &said), 0);
    QVERIFY2(said.contains("nothing changed: release " + first.toUtf8()), said.constData());
    QCOMPARE(QDir(out + "/releases").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // Links planted in the output, as a left-over partial release and as an older release
    // (which --keep 1 prunes and --rollback would serve), are never followed.
    QVERIFY(QFile::link(victim, out + "/releases/20000101-000000-000.partial"));
    QVERIFY(QFile::link(victim, out + "/releases/00000000-000000-001"));
    QCOMPARE(command({ "--rollback", out }, &said), 1);
    QVERIFY2(said.contains("no earlier release"), said.constData());
    QCOMPARE(QFileInfo(out + "/launcher").symLinkTarget(), out + "/releases/" + first);
    QVERIFY(writeFile(reference + "/data/b.txt", "b"));
    QCOMPARE(command({ "--keep", "1", reference, out }, &said), 0);
    QCOMPARE(readFile(victim + "/precious.txt"), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(out + "/releases/20000101-000000-000.partial"));

    // While one publication runs (its lock held here), another is refused, saying why.
    const int held = ::open(QFile::encodeName(out + "/.publish.lock").constData(), O_RDWR);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
    QCOMPARE(command({ "--force", reference, out }, &said), 1);
    QVERIFY2(said.contains("another publication or rollback is running in"), said.constData());
    QCOMPARE(command({ "--rollback", out }, &said), 1);
    ::close(held);
    const auto releases = [&] {
        return QDir(out + "/releases")
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)
            .size();
    };
    const int before = releases();
    QCOMPARE(command({ "--force", reference, out }, &said), 0);
    QCOMPARE(releases(), before + 1);

    // What is wrong is named: the argument, the release, the path looked at.
    const QList<QPair<QStringList, QByteArray>> mistakes = {
        { { "--keep", "0", reference, out },
            "--keep takes a whole number of releases, at least 1" },
        { { "--expires-in", "0", reference, out }, "--expires-in takes a whole number of days" },
        { { "verify", "--public-key", "abc", out }, "--public-key takes the 64 hex digits" },
        { { "verify", work }, "host/launcher/sync.lst: missing or not a whole list" },
        { { "--rollback", out, "20000101-000000-000" }, "no release 20000101-000000-000 in" },
    };
    for (const auto &mistake : mistakes) {
        QVERIFY(command(mistake.first, &said) != 0);
        QVERIFY2(said.contains(mistake.second), said.constData());
    }
    const QString older = QDir(out + "/releases")
                              .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)
                              .value(0);
    QCOMPARE(command({ "--rollback", out, older }, &said), 0);
    QCOMPARE(QFileInfo(out + "/launcher").symLinkTarget(), out + "/releases/" + older);
}

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
