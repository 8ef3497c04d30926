// The event sound: a WAV file (setting "sound") played when events arrive, at
// most once every two seconds however many come, so that a flood of events
// is one alert and not a din. An empty setting is silence; a file that cannot
// be played is reported once (category kalvaro.popup) and then stays quiet.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSoundEffect;

class CEventSound : public QObject {
    Q_OBJECT

public:
    // Monotonic milliseconds; the default is CClock's (which tests may move). Tests may also
    // pass their own.
    using Clock = std::function<qint64()>;
    static constexpr qint64 kMinIntervalMs = 2000;

    enum class FileState {
        None,    // no file set: silent
        Loading, // being read
        Ready,   // can be played
        Broken,  // missing, unreadable or not a WAV file
    };

    explicit CEventSound(QObject* parent = nullptr, Clock clock = {});
    ~CEventSound() override;

    // The file to play (the setting's value; relative to the current folder).
    // The same path again changes nothing, so it can be passed for every event.
    void SetFile(const QString& path);
    QString File() const { return m_strPath; }
    FileState State() const { return m_State; }

    // One event arrived: plays the sound unless it was started less than
    // kMinIntervalMs ago. True when it asked for the sound to play.
    bool OnEvent();

    // How many times the sound was asked to play.
    int PlayRequests() const { return m_nPlayRequests; }

private:
    void OnStatusChanged();
    void MarkBroken(const QString& why);

    Clock m_Clock;
    QSoundEffect* m_pEffect = nullptr;
    QString m_strPath;
    FileState m_State = FileState::None;
    bool m_bPlayedOnce = false;
    qint64 m_nLastPlayMs = 0;
    int m_nPlayRequests = 0;
};
