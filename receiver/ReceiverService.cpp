/*
 * Runs a receiver without a window, from start to exit code. Launching is turned off and the
 * silence handler connected before Start(), so both already hold when the first report or silence
 * comes. The event loop then blocks until something quits it, and Finish() follows while the
 * receiver still exists.
 */
#include "receiver/ReceiverService.h"

#include "receiver/Receiver.h"
#include "receiver/ReceiverLog.h"

#include <QCoreApplication>
#include <QDateTime>

int RunReceiverService(CReceiver& receiver) {
    receiver.SetLaunching(false);
    // The window tells of a silent DVR by a popup; the subsystems log their own troubles.
    QObject::connect(&receiver, &CReceiver::dvrSilent, &receiver,
                     [](const QHostAddress& address, qint64 lastReportMs) {
                         qCWarning(lcReceiver).noquote()
                             << QStringLiteral("DVR %1 has sent nothing since %2")
                                    .arg(address.toString(),
                                         QDateTime::fromMSecsSinceEpoch(lastReportMs)
                                             .toString(Qt::ISODateWithMs));
                     });
    CReceiver::StartProblems problems;
    if (!receiver.Start(&problems)) {
        qCCritical(lcReceiver).noquote()
            << "Cannot start:"
            << (problems.error.isEmpty() ? QStringLiteral("see the messages above")
                                         : problems.error);
        return 1;
    }
    // Info lies below the category's default level, so these two lines show only where logging
    // rules turn them on.
    if (receiver.IsFollowing())
        qCInfo(lcReceiver).noquote() << QStringLiteral("Following the broker %1:%2")
                                            .arg(receiver.FollowedHost())
                                            .arg(receiver.FollowedPort());
    else
        qCInfo(lcReceiver) << "Listening for DVRs on port" << receiver.ListeningPort();
    const int result = QCoreApplication::exec();
    // Must come after the loop and before the return: it hands on reports already taken but not
    // yet delivered.
    receiver.Finish();
    return result;
}
