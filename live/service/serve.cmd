@echo off
rem The line's live page, as the Task Scheduler starts it on Windows: what serve is not told
rem comes from live.env beside this file (the same lines as on Linux); the reader's password
rem file, the access key and the webhook's address are the files pgpass.conf, access-key and
rem alert-webhook beside it (an empty one, or none, names none), each readable by the task's
rem account alone. Nothing here is a line's own: copy it beside qrmx770_record.exe as it is.
setlocal
for /f "usebackq eol=# tokens=1,* delims==" %%a in ("%~dp0live.env") do set "%%a=%%b"
set "PGPASSFILE=%~dp0pgpass.conf"
if exist "%~dp0access-key" set "QRMX770_ACCESS_KEY_FILE=%~dp0access-key"
if exist "%~dp0alert-webhook" set "QRMX770_ALERT_WEBHOOK_FILE=%~dp0alert-webhook"
"%~dp0qrmx770_record.exe" serve
