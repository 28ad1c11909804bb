#include "site/password_hash.h"
#include "site/storage_opening.h"
#include "site/text_files.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Sets the process's umask for the life of the object.
class Umask final {
public:
    explicit Umask(mode_t mask)
        : previous_(::umask(mask))
    {}
    ~Umask() { ::umask(previous_); }
    Q_DISABLE_COPY_MOVE(Umask)

private:
    mode_t previous_;
};

// The permission bits of `path`, or -1 when it is missing.
int mode(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return static_cast<int>(status.st_mode & 07777);
}

} // namespace

// The database, its log and the data folder are the owner's only, whatever the umask and
// whatever mode an earlier run or an operator left on them.
class SiteFileModesTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownerOnly_data()
    {
        QTest::addColumn<bool>("loosenedBefore");
        QTest::newRow("created") << false;
        QTest::newRow("existing, open to all") << true;
    }

    void ownerOnly()
    {
        QFETCH(bool, loosenedBefore);
        const Umask open(0);
        QTemporaryDir dir;
        const QString db = dir.filePath(u"site.db"_s);
        const QString data = dir.filePath(u"data"_s);
        const QStringList files{db, db + u"-wal"_s, db + u"-shm"_s};
        // A connection that stays open keeps the log and the shared-memory file in place.
        std::unique_ptr<site::Storage> earlier;
        if (loosenedBefore) {
            earlier = site::openStorage(db, site::DatabaseUse::Live);
            site::DataFolder(data).writeDefaults();
            for (const QString& file : files)
                QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
            QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
        }

        const auto database = site::openStorage(db, site::DatabaseUse::Live);
        database->savePublisher(u"alice"_s, site::hashPassword(u"pw"_s, 1000));
        site::DataFolder(data).writeDefaults();
        for (const QString& file : files)
            QCOMPARE(mode(file), 0600);
        QCOMPARE(mode(data), 0700);
    }
};

QTEST_GUILESS_MAIN(SiteFileModesTest)
#include "site_file_modes_test.moc"
