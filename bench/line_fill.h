#pragma once

// Units evenly over the 365 days from $2 (a day, YYYY-MM-DD), 20 stations taking turns, each
// day's from 06:00 to 22:00 by the stations' clock (+08:00), but those that would end after now
// (a year up to today has today's units so far: the line refuses a unit from the future). A unit that failed is tried again by its
// station 20 units later, and passes but for one in five; one unit in 5000 is given the SN and
// MAC of a unit that passed before (a scanning mistake: a duplicate); one in 97 has no verdict.
constexpr char kLineFill[] = R"sql(
WITH g AS (
  SELECT i,
         $2::date + interval '6 hours' + ((i - 1) * 365 / $1) * interval '1 day'
           + ((i - 1) * 365 % $1) * 57600 / $1 * interval '1 second' AS local_start,
         (18000 + (i * 37) % 22000) * interval '1 millisecond' AS took,
         i % 20 AS station,
         CASE WHEN i / 20 % 10 = 4 THEN i - 20 WHEN i % 5000 = 0 THEN i - 40 ELSE i END AS serial,
         CASE WHEN i % 97 = 5 THEN 'none' WHEN i / 20 % 10 = 3 OR i / 20 % 50 = 4 THEN 'FAIL'
              ELSE 'PASS' END AS verdict
  FROM generate_series(1::bigint, $1) AS i)
INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, sn,
                   identity_command, verdict, ended_by, errors, elapsed_seconds, transcript)
SELECT 'u' || i,
       'line' || (station / 10 + 1) || '-station' || (station % 10 + 1) || '/COM3',
       to_char(local_start - interval '8 hours', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       to_char(local_start, 'YYYY-MM-DD"T"HH24:MI:SS.MS"+08:00"'),
       to_char(local_start + took - interval '8 hours', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       to_char(local_start + took, 'YYYY-MM-DD"T"HH24:MI:SS.MS"+08:00"'),
       upper(regexp_replace(lpad(to_hex(serial), 12, '0'), '(..)(?!$)', '\1:', 'g')),
       'QRMX' || lpad(serial::text, 10, '0'),
       convert_to('setmac ' || serial || ' 40592613' || chr(13), 'UTF8'),
       verdict,
       CASE WHEN verdict = 'none' THEN 'window closed' ELSE 'verdict' END,
       CASE WHEN verdict <> 'FAIL' THEN ''
            ELSE (ARRAY['run firmware_upd未完成', '升级uboot失败', 'TFTP timeout',
                        'MAC write refused', 'no prompt after reset', 'bad checksum'])[1 + i / 7 % 6]
                 || chr(10) || 'done=0' || chr(10) END,
       extract(epoch FROM took)::bigint - 8,
       convert_to(repeat('U-Boot 1.1.4 ath> run uboot_upg ', 12), 'UTF8')
FROM g
WHERE local_start + took - interval '8 hours' < now() AT TIME ZONE 'UTC'
)sql";

// A station's batch of 200 units as it arrives, on day $3 from 12:00 by the station's clock:
// batch $1's, every other unit a retest of a serial number of the $2 units kLineFill made.
constexpr char kLineBatch[] = R"sql(
INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, sn,
                   identity_command, verdict, ended_by, errors, elapsed_seconds, transcript)
SELECT 'batch' || $1 || '-' || i, 'line1-station1/COM3',
       to_char(at - interval '8 hours', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       to_char(at, 'YYYY-MM-DD"T"HH24:MI:SS.MS"+08:00"'),
       to_char(at + interval '30 seconds' - interval '8 hours', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       to_char(at + interval '30 seconds', 'YYYY-MM-DD"T"HH24:MI:SS.MS"+08:00"'),
       '00:1A:2B:3C:4D:5E',
       CASE WHEN i % 2 = 0 THEN 'QRMX' || lpad((1 + (i * 7919 + $1::bigint * 104729) % $2)::text, 10, '0')
            ELSE 'BATCH' || $1 || '-' || i END,
       NULL, CASE WHEN i % 5 = 0 THEN 'FAIL' ELSE 'PASS' END, 'verdict',
       CASE WHEN i % 5 = 0 THEN 'TFTP timeout' || chr(10) ELSE '' END, 22,
       convert_to(repeat('U-Boot 1.1.4 ath> run uboot_upg ', 12), 'UTF8')
FROM generate_series(1, 200) AS i,
     LATERAL (SELECT $3::date + interval '12 hours' + ($1::int * 200 + i) * interval '1 second'
              AS at) t
)sql";
