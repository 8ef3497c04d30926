<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>CAppSetupDlg</name>
    <message>
        <source>Kalvaro Setup</source>
        <translation>Kalvaro 설정</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source> CMS Program Path </source>
        <translation> CMS 프로그램 경로 </translation>
    </message>
    <message>
        <source>Auto Record Mode (sec)</source>
        <translation>자동 녹화 모드(초)</translation>
    </message>
    <message>
        <source>Manual Record Mode</source>
        <translation>수동 녹화 모드</translation>
    </message>
    <message>
        <source> Recording Option </source>
        <translation> 녹화 옵션 </translation>
    </message>
    <message>
        <source>sec</source>
        <translation>초</translation>
    </message>
    <message>
        <source> Server Port </source>
        <translation> 서버 포트 </translation>
    </message>
    <message>
        <source>Auto-run Program</source>
        <translation>프로그램 자동 실행</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>로그인할 때 시작</translation>
    </message>
    <message>
        <source>Execute Files (*.exe)</source>
        <translation>실행 파일 (*.exe)</translation>
    </message>
    <message>
        <source>Execute Files (*)</source>
        <translation>실행 파일 (*)</translation>
    </message>
    <message>
        <source>The settings were not saved.
%1</source>
        <translation>설정을 저장하지 못했습니다.
%1</translation>
    </message>
</context>
<context>
    <name>CConnectListModel</name>
    <message>
        <source>No.</source>
        <translation>번호</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>포트</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>사용자 이름</translation>
    </message>
    <message>
        <source>DVR Model</source>
        <translation>DVR 모델</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>접속 횟수</translation>
    </message>
    <message>
        <source>State</source>
        <translation>상태</translation>
    </message>
    <message>
        <source>Last Event</source>
        <translation>최근 이벤트</translation>
    </message>
    <message>
        <source>Events</source>
        <translation>이벤트 수</translation>
    </message>
    <message>
        <source>Held Launches</source>
        <translation>보류된 실행</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>이름</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>연결됨</translation>
    </message>
    <message>
        <source>Closed</source>
        <translation>연결 종료</translation>
    </message>
    <message>
        <source>Silent</source>
        <translation>응답 없음</translation>
    </message>
    <message>
        <source>Refused</source>
        <translation>거부됨</translation>
    </message>
</context>
<context>
    <name>CEventListModel</name>
    <message>
        <source>No.</source>
        <translation>번호</translation>
    </message>
    <message>
        <source>Event Name</source>
        <translation>이벤트 이름</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>시각</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>포트</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>사용자 이름</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>비밀번호</translation>
    </message>
    <message>
        <source>DVR Model</source>
        <translation>DVR 모델</translation>
    </message>
    <message>
        <source>Acknowledged</source>
        <translation>확인 처리됨</translation>
    </message>
    <message>
        <source>Severity</source>
        <translation>심각도</translation>
    </message>
    <message>
        <source>DVR Name</source>
        <translation>DVR 이름</translation>
    </message>
    <message>
        <source>The DVR&apos;s clock when the event occurred, in UTC</source>
        <translation>이벤트가 발생한 때의 DVR 시계 시각 (UTC)</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Alarm</source>
        <translation>경보</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>위급</translation>
    </message>
    <message>
        <source>Launch</source>
        <translation>실행</translation>
    </message>
    <message>
        <source>held</source>
        <translation>보류됨</translation>
    </message>
</context>
<context>
    <name>CFirstRun</name>
    <message>
        <source>Please set up the program&apos;s execution path.</source>
        <translation>프로그램 실행 경로를 설정해 주십시오.</translation>
    </message>
    <message>
        <source>The first-run setting was not saved, so this prompt will come back at the next start.
%1</source>
        <translation>첫 실행 설정을 저장하지 못했으므로 다음 시작 때 이 안내가 다시 나타납니다.
%1</translation>
    </message>
</context>
<context>
    <name>CHistoryModel</name>
    <message>
        <source>No.</source>
        <translation>번호</translation>
    </message>
    <message>
        <source>Event Name</source>
        <translation>이벤트 이름</translation>
    </message>
    <message>
        <source>Time (UTC)</source>
        <translation>시각 (UTC)</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>포트</translation>
    </message>
    <message>
        <source>User Name</source>
        <translation>사용자 이름</translation>
    </message>
    <message>
        <source>DVR Model</source>
        <translation>DVR 모델</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>수신 시각</translation>
    </message>
    <message>
        <source>Acknowledged</source>
        <translation>확인 처리됨</translation>
    </message>
    <message>
        <source>The journal %1 cannot be read: %2</source>
        <translation>기록 파일 %1을(를) 읽을 수 없습니다: %2</translation>
    </message>
    <message>
        <source>Severity</source>
        <translation>심각도</translation>
    </message>
    <message>
        <source>DVR Name</source>
        <translation>DVR 이름</translation>
    </message>
    <message>
        <source>Ref</source>
        <translation>참조</translation>
    </message>
    <message>
        <source>Acknowledged by</source>
        <translation>확인자</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>메모</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Alarm</source>
        <translation>알람</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>위험</translation>
    </message>
</context>
<context>
    <name>CHistoryView</name>
    <message>
        <source>From</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>To</source>
        <translation>끝</translation>
    </message>
    <message>
        <source>DVR address</source>
        <translation>DVR 주소</translation>
    </message>
    <message>
        <source>Event name</source>
        <translation>이벤트 이름</translation>
    </message>
    <message>
        <source>Any text</source>
        <translation>검색어</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>확인 처리</translation>
    </message>
    <message>
        <source>Export...</source>
        <translation>내보내기...</translation>
    </message>
    <message>
        <source>%1 records</source>
        <translation>%1건</translation>
    </message>
    <message numerus="yes">
        <source>%Ln record(s)</source>
        <translation>
            <numerusform>%Ln건</numerusform>
        </translation>
    </message>
    <message>
        <source>Export History</source>
        <translation>기록 내보내기</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV 파일 (*.csv)</translation>
    </message>
    <message>
        <source>Open only</source>
        <translation>미확인만</translation>
    </message>
    <message>
        <source>Any severity</source>
        <translation>모든 심각도</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>위험</translation>
    </message>
    <message>
        <source>Alarm</source>
        <translation>알람</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Counting...</source>
        <translation>세는 중...</translation>
    </message>
    <message>
        <source>Shift Report...</source>
        <translation>근무 보고서...</translation>
    </message>
</context>
<context>
    <name>CKalvaroApp</name>
    <message>
        <source>No journal in %1.</source>
        <translation>%1에 기록 파일이 없습니다.</translation>
    </message>
    <message>
        <source>Cannot use the folder %1.</source>
        <translation>폴더 %1을(를) 사용할 수 없습니다.</translation>
    </message>
    <message>
        <source>%1 is the journal itself: choose another file for the export.</source>
        <translation>%1은(는) 기록 파일 자체입니다. 내보낼 다른 파일을 선택하십시오.</translation>
    </message>
    <message>
        <source>%1 is the journal itself: choose another file for the report.</source>
        <translation>%1은(는) 기록 파일 자체입니다. 보고서를 저장할 다른 파일을 선택하십시오.</translation>
    </message>
</context>
<context>
    <name>CShiftReportDlg</name>
    <message>
        <source>Shift Report</source>
        <translation>근무 보고서</translation>
    </message>
    <message>
        <source>From</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Until</source>
        <translation>끝</translation>
    </message>
    <message>
        <source>Save Shift Report</source>
        <translation>근무 보고서 저장</translation>
    </message>
    <message>
        <source>PDF files (*.pdf)</source>
        <translation>PDF 파일 (*.pdf)</translation>
    </message>
    <message>
        <source>%1 is the journal itself: choose another file for the report.</source>
        <translation>%1은(는) 기록 파일 자체입니다. 보고서를 저장할 다른 파일을 선택하십시오.</translation>
    </message>
    <message>
        <source>Shift report written to %1</source>
        <translation>근무 보고서를 %1에 저장했습니다</translation>
    </message>
</context>
<context>
    <name>CKalvaroDlg</name>
    <message>
        <source>Edit Name</source>
        <translation>이름 편집</translation>
    </message>
    <message>
        <source>Kalvaro - Follow:%1:%2</source>
        <translation>Kalvaro - 구독:%1:%2</translation>
    </message>
    <message>
        <source>DVR(%1) in the Event(%2) occurred.</source>
        <translation>DVR(%1)에서 이벤트(%2)가 발생했습니다.</translation>
    </message>
    <message>
        <source>DVR Event List</source>
        <translation>DVR 이벤트 목록</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Kalvaro - %1 unacknowledged</source>
        <translation>Kalvaro - 미확인 %1건</translation>
    </message>
    <message>
        <source>Kalvaro - %1 unacknowledged (%2 from earlier runs)</source>
        <translation>Kalvaro - 미확인 %1건 (이전 실행 %2건)</translation>
    </message>
    <message>
        <source>Open alarms: %1 (%2 from earlier runs)</source>
        <translation>미확인 알람: %1건 (이전 실행 %2건)</translation>
    </message>
    <message>
        <source>Open alarms: %1</source>
        <translation>미확인 알람: %1건</translation>
    </message>
    <message>
        <source>DVR(%1) is silent since %2 (click to acknowledge).</source>
        <translation>DVR(%1)이(가) %2 이후 응답이 없습니다 (클릭하여 확인).</translation>
    </message>
    <message>
        <source>%1 DVRs are silent (click to acknowledge).</source>
        <translation>DVR %1대가 응답이 없습니다 (클릭하여 확인).</translation>
    </message>
    <message>
        <source>%1 alarms are not acknowledged. Exit anyway?</source>
        <translation>알람 %1건이 확인되지 않았습니다. 그래도 종료하시겠습니까?</translation>
    </message>
    <message>
        <source>%1 events are not yet written to the journal, which cannot be written now; they are lost if Kalvaro ends. %2 alarms are not acknowledged. Exit anyway?</source>
        <translation>이벤트 %1개가 아직 저널에 기록되지 않았으며 지금은 저널에 기록할 수 없습니다. Kalvaro를 끝내면 이 이벤트는 사라집니다. 알람 %2건이 확인되지 않았습니다. 그래도 종료하시겠습니까?</translation>
    </message>
    <message>
        <source>Acknowledge Silent DVRs</source>
        <translation>응답 없는 DVR 확인</translation>
    </message>
    <message>
        <source>DVR(%1) has sent nothing since %2.</source>
        <translation>DVR(%1)에서 %2 이후로 수신된 것이 없습니다.</translation>
    </message>
    <message>
        <source>Kalvaro can not run from the Server. Please try again.</source>
        <translation>Kalvaro 서버를 시작할 수 없습니다. 다시 시도해 주십시오.</translation>
    </message>
    <message>
        <source>Kalvaro - Port:%1</source>
        <translation>Kalvaro - 포트:%1</translation>
    </message>
    <message>
        <source>File(&amp;F)</source>
        <translation>파일(&amp;F)</translation>
    </message>
    <message>
        <source>Tray Icon</source>
        <translation>트레이 아이콘으로</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Dismiss Popups</source>
        <translation>팝업 모두 닫기</translation>
    </message>
    <message>
        <source>Acknowledge All</source>
        <translation>모두 확인</translation>
    </message>
    <message>
        <source>Acknowledge with Note...</source>
        <translation>메모와 함께 확인...</translation>
    </message>
    <message>
        <source>Note for the acknowledgement (Return acknowledges, Escape cancels)</source>
        <translation>확인 메모 (Enter: 확인, Esc: 취소)</translation>
    </message>
    <message>
        <source>Note for the acknowledgement</source>
        <translation>확인 메모</translation>
    </message>
    <message>
        <source>Every event is acknowledged.</source>
        <translation>모든 이벤트가 확인되었습니다.</translation>
    </message>
    <message>
        <source>Acknowledge all open events (%1 of this run, %2 of earlier runs)?</source>
        <translation>미확인 이벤트를 모두 확인하시겠습니까? (이번 실행 %1건, 이전 실행 %2건)</translation>
    </message>
    <message>
        <source>Acknowledge all open events (%1)?</source>
        <translation>미확인 이벤트를 모두 확인하시겠습니까? (%1건)</translation>
    </message>
    <message>
        <source>Acknowledge Journal Loss</source>
        <translation>저널 손실 확인</translation>
    </message>
    <message>
        <source>%1 events are not yet written to the journal, which cannot be written now; they are lost if Kalvaro ends. Exit anyway?</source>
        <translation>이벤트 %1개가 아직 저널에 기록되지 않았으며 지금은 저널에 기록할 수 없습니다. Kalvaro를 끝내면 이 이벤트는 사라집니다. 그래도 종료하시겠습니까?</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>About(&amp;A)</source>
        <translation>정보(&amp;A)</translation>
    </message>
    <message>
        <source>About Kalvaro</source>
        <translation>Kalvaro 정보</translation>
    </message>
    <message>
        <source>DVR Connect List</source>
        <translation>DVR 접속 목록</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>확인 처리</translation>
    </message>
    <message>
        <source>History</source>
        <translation>기록</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>실행</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
</context>
<context>
    <name>CReceiver</name>
    <message>
        <source>The journal is %1 s behind: %2 events wait to be written.</source>
        <translation>저널이 %1초 늦어지고 있습니다: 이벤트 %2개가 기록을 기다립니다.</translation>
    </message>
    <message>
        <source>%1 events (No. %2 to %3) were never written to the journal (click to acknowledge).</source>
        <translation>이벤트 %1개(No. %2~%3)가 저널에 기록되지 못했습니다(클릭하여 확인).</translation>
    </message>
    <message>
        <source>No broker to follow: set mqtt=host:port or start with --follow host:port.</source>
        <translation>따라갈 브로커가 없습니다: mqtt=host:port를 설정하거나 --follow host:port로 시작하십시오.</translation>
    </message>
    <message>
        <source>%1 (such an entry lets no address in)</source>
        <translation>%1 (이러한 항목으로는 어떤 주소도 허용되지 않습니다)</translation>
    </message>
    <message>
        <source>entries of the severity setting are ignored: %1</source>
        <translation>심각도(severity) 설정의 일부 항목을 무시합니다: %1</translation>
    </message>
</context>
<context>
    <name>CPopupManager</name>
    <message>
        <source>+%1 waiting</source>
        <translation>+%1건 대기 중</translation>
    </message>
</context>
</TS>
