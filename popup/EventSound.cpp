#include "popup/EventSound.h"

#include "popup/PopupLog.h"

#include "base/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

namespace {

// QSoundEffect waits forever for the rest of a WAV file cut short, and then
// every later sound waits behind it; so the chunks are checked first: a RIFF
// WAVE file with a format chunk and a data chunk that fit in the file.
bool IsWholeWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        return false;
    bool format = false;
    while (true) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() != 8)
            return false;
        const qint64 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
        if (file.pos() + size > file.size())
            return false;
        if (chunk.startsWith("fmt "))
            format = size >= 16;
        else if (chunk.startsWith("data"))
            return format && size > 0;
        if (!file.seek(file.pos() + size + (size & 1)))
            return false;
    }
}

} // namespace

CEventSound::CEventSound(QObject* parent, Clock clock)
    : QObject(parent), m_Clock(std::move(clock)) {
    if (!m_Clock)
        m_Clock = [] { return static_cast<qint64>(CClock::MonotonicMs()); };
}

CEventSound::~CEventSound() = default;

void CEventSound::SetFile(const QString& path) {
    if (path == m_strPath)
        return;
    m_strPath = path;
    delete m_pEffect;
    m_pEffect = nullptr;
    m_State = FileState::None;
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        MarkBroken(info.exists() ? QStringLiteral("it is not a readable file")
                                 : QStringLiteral("there is no such file"));
        return;
    }
    if (!IsWholeWav(info.absoluteFilePath())) {
        MarkBroken(QStringLiteral("it is not a whole WAV file"));
        return;
    }
    m_State = FileState::Loading;
    m_pEffect = new QSoundEffect(this);
    connect(m_pEffect, &QSoundEffect::statusChanged, this, &CEventSound::OnStatusChanged);
    m_pEffect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
}

void CEventSound::OnStatusChanged() {
    if (!m_pEffect || m_pEffect != sender())
        return;
    switch (m_pEffect->status()) {
    case QSoundEffect::Ready:
        m_State = FileState::Ready;
        break;
    case QSoundEffect::Error:
        MarkBroken(QStringLiteral("it is not a WAV file that can be played"));
        break;
    default:
        break;
    }
}

void CEventSound::MarkBroken(const QString& why) {
    // Once per file: SetFile() with the same path does not come back here.
    if (m_State == FileState::Broken)
        return;
    m_State = FileState::Broken;
    if (m_pEffect) {
        m_pEffect->deleteLater();
        m_pEffect = nullptr;
    }
    qCWarning(lcPopup).noquote()
        << QStringLiteral("The event sound %1 cannot be played: %2.").arg(m_strPath, why);
}

bool CEventSound::OnEvent() {
    if (!m_pEffect || m_State == FileState::Broken)
        return false;
    const qint64 now = m_Clock();
    if (m_bPlayedOnce && now - m_nLastPlayMs < kMinIntervalMs)
        return false;
    m_bPlayedOnce = true;
    m_nLastPlayMs = now;
    ++m_nPlayRequests;
    // While the file still loads, QSoundEffect starts it as soon as it is read.
    m_pEffect->play();
    return true;
}
