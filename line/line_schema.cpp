// The line's database version by version, in one file past 600 lines on purpose: every change to
// its tables, grants and functions is a numbered migration here, the earlier ones kept as they
// ran, so that every line of any version is brought up to date the same way.
#include "line/line_schema.h"

namespace line {

namespace {

// A unit's arrival, in a trigger's function before it is added: the moment the server adds it,
// and its statement's time bounded, for any role but the owner's.
std::string ArrivalOfANonOwnersUnit() {
  return R"sql(  -- The arrival is the moment the row is added: not the transaction's start, which a station
  -- that kept its transaction open would choose.
  IF NOT @schema@.record_owners_session() THEN
    NEW.received_at := pg_catalog.clock_timestamp();
    PERFORM @schema@.record_statement_in_time();
  END IF;)sql";
}

// What a unit's arrival refuses of a station whose clock is ahead, in a trigger's function that
// holds the unit's end as a time in `ended` (NULL where it is none).
std::string ClockAheadRefused() {
  return R"sql(  IF ended OPERATOR(pg_catalog.>) (NEW.received_at OPERATOR(pg_catalog.+)
       pg_catalog.make_interval(secs => )sql" +
         std::to_string(kClockAheadSeconds) + R"sql()) THEN
    RAISE EXCEPTION 'the station''s clock is ahead: unit % ended at %, % after the line received it',
        pg_catalog.left(NEW.id, 64), pg_catalog.left(NEW.ended_utc, 40),
        pg_catalog.date_trunc('second', ended OPERATOR(pg_catalog.-) NEW.received_at)
      USING ERRCODE = 'check_violation';
  END IF;
)sql";
}

// Which login role stands for which station is the owner's to say (station_roles). Units are
// added under the station's name (name/port), a state row under the name alone; the functions
// that check it run as the owner, on a search path fixed to the tables' own schema.
constexpr char kStationsWriteAsThemselves[] = R"sql(
CREATE TABLE station_roles (
  role_name name NOT NULL,
  station text NOT NULL,
  PRIMARY KEY (role_name, station)
);

CREATE FUNCTION record_may_write_as(station text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT EXISTS (SELECT 1 FROM station_roles r
                 WHERE r.role_name = session_user
                   AND ($1 = r.station OR left($1, length(r.station) + 1) = r.station || '/'))
$$;

ALTER TABLE units ENABLE ROW LEVEL SECURITY;
CREATE POLICY units_read ON units FOR SELECT USING (true);
CREATE POLICY units_added_as_own_station ON units FOR INSERT
  WITH CHECK (record_may_write_as(station));

CREATE FUNCTION record_units_added() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('qrmx770_units', '');
  RETURN NULL;
END
$$;
CREATE TRIGGER units_added AFTER INSERT ON units
  FOR EACH STATEMENT EXECUTE FUNCTION record_units_added();

CREATE TABLE station_states (
  station text PRIMARY KEY,
  tool_version text NOT NULL,
  state text NOT NULL,
  step integer NOT NULL,
  unit_mac text NOT NULL,
  unit_sn text NOT NULL,
  unit_started timestamptz,
  day text NOT NULL,
  passed integer NOT NULL,
  failed integer NOT NULL,
  waiting integer NOT NULL,
  waiting_since timestamptz,
  trouble text NOT NULL,
  heard_at timestamptz NOT NULL
);

-- A station's state, as it is now; the unit in progress by how long it has run, so that the
-- station's clock does not matter.
CREATE FUNCTION record_station_state(station text, tool_version text, state text, step integer,
    unit_mac text, unit_sn text, unit_running_ms bigint, day text, passed integer,
    failed integer, waiting integer, waiting_since text, trouble text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name = session_user
                                                 AND r.station = $1) THEN
    RAISE EXCEPTION 'role "%" may not write the state of this station', session_user
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  INSERT INTO station_states VALUES ($1, $2, $3, $4, $5, $6,
      now() - $7 * interval '1 millisecond', $8, $9, $10, $11, NULLIF($12, '')::timestamptz,
      $13, now())
    ON CONFLICT ON CONSTRAINT station_states_pkey DO UPDATE SET
      (tool_version, state, step, unit_mac, unit_sn, unit_started, day, passed, failed,
       waiting, waiting_since, trouble, heard_at) =
      (EXCLUDED.tool_version, EXCLUDED.state, EXCLUDED.step, EXCLUDED.unit_mac,
       EXCLUDED.unit_sn, EXCLUDED.unit_started, EXCLUDED.day, EXCLUDED.passed,
       EXCLUDED.failed, EXCLUDED.waiting, EXCLUDED.waiting_since, EXCLUDED.trouble,
       EXCLUDED.heard_at);
  PERFORM pg_notify('qrmx770_stations', $1);
END
$$;
REVOKE ALL ON FUNCTION record_station_state FROM PUBLIC;

DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION record_may_write_as SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format('ALTER FUNCTION record_station_state SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
END
$$;
)sql";

// How the state functions from version 4 on write a station's state over its earlier one.
constexpr char kStateWrittenOver[] = R"sql(    ON CONFLICT ON CONSTRAINT station_states_pkey DO UPDATE SET
      (tool_version, state, step, unit_mac, unit_sn, unit_started, day, passed, failed,
       waiting, waiting_since, trouble, heard_at, failure, role_name) =
      (EXCLUDED.tool_version, EXCLUDED.state, EXCLUDED.step, EXCLUDED.unit_mac,
       EXCLUDED.unit_sn, EXCLUDED.unit_started, EXCLUDED.day, EXCLUDED.passed,
       EXCLUDED.failed, EXCLUDED.waiting, EXCLUDED.waiting_since, EXCLUDED.trouble,
       EXCLUDED.heard_at, EXCLUDED.failure, EXCLUDED.role_name);
)sql";

// A state now carries the first message of a unit that failed, and, from this tool on, the role
// whose connection writes it: a station whose tool has gone has no session of that role left,
// which any reader sees in pg_stat_activity. The state function of the earlier tools stays (their
// stations keep writing with it), and every role that could call it may call the new one. The
// line keeps its own time zone, the owner's to set, in which the page tells its day and times.
std::string FailuresConnectionsAndTheLinesClock() {
  return std::string(R"sql(
ALTER TABLE station_states ADD COLUMN failure text NOT NULL DEFAULT '';
ALTER TABLE station_states ADD COLUMN role_name name;

CREATE TABLE line_clock (
  one_row boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  time_zone text NOT NULL CHECK ((timestamptz '2000-01-01 00:00+00' AT TIME ZONE time_zone) IS NOT NULL)
);
GRANT SELECT ON line_clock TO PUBLIC;

CREATE FUNCTION record_write_station_state(station text, tool_version text, state text,
    step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text,
    failure text, watched boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name = session_user
                                                 AND r.station = $1) THEN
    RAISE EXCEPTION 'role "%" may not write the state of this station', session_user
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  INSERT INTO station_states VALUES ($1, $2, $3, $4, $5, $6,
      now() - $7 * interval '1 millisecond', $8, $9, $10, $11, NULLIF($12, '')::timestamptz,
      $13, now(), $14, CASE WHEN $15 THEN session_user END)
)sql" + std::string(kStateWrittenOver) + R"sql(  PERFORM pg_notify('qrmx770_stations', $1);
END
$$;
REVOKE ALL ON FUNCTION record_write_station_state FROM PUBLIC;

CREATE OR REPLACE FUNCTION record_station_state(station text, tool_version text, state text,
    step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text)
    RETURNS void
LANGUAGE sql SECURITY DEFINER AS $$
  SELECT record_write_station_state($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, '',
                                    false)
$$;

CREATE FUNCTION record_station_state(station text, tool_version text, state text,
    step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text,
    failure text) RETURNS void
LANGUAGE sql SECURITY DEFINER AS $$
  SELECT record_write_station_state($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14,
                                    true)
$$;
)sql") + "REVOKE ALL ON FUNCTION " +
         kStateFunction + " FROM PUBLIC;\n" + R"sql(
DO $$
DECLARE
  who name;
BEGIN
  FOR who IN SELECT rolname FROM pg_roles
             WHERE rolname <> current_user AND NOT rolsuper
               AND has_function_privilege(oid, ')sql" +
         kEarlierStateFunction + R"sql(', 'EXECUTE')
  LOOP
    EXECUTE format('GRANT EXECUTE ON FUNCTION )sql" +
         kStateFunction + R"sql( TO %I', who);
  END LOOP;
  EXECUTE format('ALTER FUNCTION record_write_station_state SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format('ALTER FUNCTION )sql" +
         kEarlierStateFunction + R"sql( SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format('ALTER FUNCTION )sql" +
         kStateFunction + R"sql( SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
END
$$;
)sql";
}

// What the page and the reports read, the tables now refuse to take: times that are not times
// (or not finite), and texts longer than any station writes. Rows already there that break it
// stay as they are (NOT VALID), init lists them, and the readers leave them out. A state's texts
// are cut where it is written, its station's name is bounded, and its notification names no
// station (any role may LISTEN). A station's role may ask which stations it stands for.
std::string WhatTheReadersCanRead() {
  return std::string("ALTER TABLE units ADD CONSTRAINT ") + kUnitsReadable + " CHECK (" +
         UnitsReadableCheck() + ") NOT VALID;\n" + "ALTER TABLE station_states ADD CONSTRAINT " +
         kStatesReadable + " CHECK (" + kStateBounded + ") NOT VALID;\n" + R"sql(
CREATE OR REPLACE FUNCTION record_write_station_state(station text, tool_version text, state text,
    step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text,
    failure text, watched boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  stands_for text := (SELECT string_agg(r.station, ', ' ORDER BY r.station) FROM station_roles r
                      WHERE r.role_name = session_user);
BEGIN
  IF stands_for IS NULL THEN
    RAISE EXCEPTION 'role "%" stands for no station: map it in station_roles', session_user
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name = session_user
                                                 AND r.station = $1) THEN
    RAISE EXCEPTION 'role "%" stands for %, not for "%"', session_user, stands_for, left($1, 64)
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  INSERT INTO station_states VALUES ($1, left($2, 64), left($3, 32), $4, left($5, 64),
      left($6, 64), now() - $7 * interval '1 millisecond', left($8, 10), $9, $10, $11,
      NULLIF($12, '')::timestamptz, left($13, 1000), now(), left($14, 1000),
      CASE WHEN $15 THEN session_user END)
)sql" + std::string(kStateWrittenOver) + R"sql(  PERFORM pg_notify('qrmx770_stations', '');
END
$$;

CREATE FUNCTION record_stations_of_session() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT coalesce(string_agg(station, ', ' ORDER BY station), '') FROM station_roles
  WHERE role_name = session_user
$$;

DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION record_stations_of_session SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
END
$$;
)sql";
}

// Each station's changes of state (a new state, step or serial number), for the page's view of a
// station's day, kept for as many days as line_keeps says (14 unless the owner sets another):
// each change made clears that station's changes older than that. They are written as the
// state is, whichever tool's function writes it, by the tables' owner.
constexpr char kStateChangesKept[] = R"sql(
CREATE TABLE station_state_changes (
  station text NOT NULL,
  changed_at timestamptz NOT NULL,
  state text NOT NULL,
  step integer NOT NULL,
  unit_sn text NOT NULL,
  failure text NOT NULL
);
CREATE INDEX station_state_changes_by_station ON station_state_changes (station, changed_at);

CREATE TABLE line_keeps (
  one_row boolean PRIMARY KEY DEFAULT true CHECK (one_row),
  state_change_days integer NOT NULL DEFAULT 14 CHECK (state_change_days BETWEEN 1 AND 3660)
);
INSERT INTO line_keeps DEFAULT VALUES;
GRANT SELECT ON line_keeps TO PUBLIC;

CREATE FUNCTION record_state_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  IF TG_OP = 'UPDATE' AND (OLD.state, OLD.step, OLD.unit_sn)
                          IS NOT DISTINCT FROM (NEW.state, NEW.step, NEW.unit_sn) THEN
    RETURN NULL;
  END IF;
  INSERT INTO station_state_changes
    VALUES (NEW.station, NEW.heard_at, NEW.state, NEW.step, NEW.unit_sn, NEW.failure);
  DELETE FROM station_state_changes
    WHERE station = NEW.station
      AND changed_at < now() - (SELECT state_change_days FROM line_keeps) * interval '1 day';
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION record_state_changed FROM PUBLIC;
CREATE TRIGGER station_state_changed AFTER INSERT OR UPDATE ON station_states
  FOR EACH ROW EXECUTE FUNCTION record_state_changed();

DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION record_state_changed SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
END
$$;
)sql";

// Each role whose state the line refused for who it is (it stands for no station, or not for the
// station it asked for, or may not write states at all), with that station and the cause, so
// that the page and the reports name a station the line cannot hear from: one row per role,
// told by its tool (any role may tell, of itself only), cleared once a state of the role is
// taken.
std::string RefusedStatesKept() {
  return std::string(R"sql(
CREATE TABLE refused_states (
  role_name text PRIMARY KEY,
  station text NOT NULL,
  cause text NOT NULL,
  refused_at timestamptz NOT NULL
);

CREATE FUNCTION record_state_refused(station text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  cause text;
BEGIN
  IF NOT has_function_privilege(session_user, ')sql") +
         kStateFunction + R"sql(', 'EXECUTE') THEN
    cause := 'no right to send state';
  ELSIF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name = session_user) THEN
    cause := 'role stands for no station';
  ELSIF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name = session_user
                                                    AND r.station = $1) THEN
    cause := 'not this station''s role';
  ELSE
    RETURN;
  END IF;
  INSERT INTO refused_states VALUES (session_user, left($1, 64), cause, now())
    ON CONFLICT (role_name) DO UPDATE SET (station, cause, refused_at) =
      (EXCLUDED.station, EXCLUDED.cause, EXCLUDED.refused_at);
  PERFORM pg_notify('qrmx770_stations', '');
END
$$;
GRANT EXECUTE ON FUNCTION record_state_refused(text) TO PUBLIC;

CREATE FUNCTION record_state_taken() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  DELETE FROM refused_states WHERE role_name = NEW.role_name;
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION record_state_taken FROM PUBLIC;
CREATE TRIGGER station_state_taken AFTER INSERT OR UPDATE ON station_states
  FOR EACH ROW WHEN (NEW.role_name IS NOT NULL) EXECUTE FUNCTION record_state_taken();

DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION record_state_refused SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format('ALTER FUNCTION record_state_taken SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
END
$$;
)sql";
}

// What no station can use against the others. Every function that runs as the tables' owner
// names each operator and function it uses by its schema: a role allowed to create in the
// tables' schema (PostgreSQL 14's default for PUBLIC) could otherwise supply an operator that
// fits the arguments more exactly than pg_catalog's and run it as the owner (OPERATOR() has one
// precedence for every operator, hence the brackets). A station's units
// that ended in the future of their arrival are refused with the cause (its clock is ahead); a
// station's statement stops after a time the line sets; a station's changes of state are kept
// at most one a second, a later one within the second written over it. Units of a serial number
// are found in the order they arrived, so that asking whether one was tried before costs one
// look (and a station cannot make another's unit a retest by dating its own earlier). Today's
// state function passes its arguments on as they are typed, and is left as it was.
std::string WhatNoStationCanMisuse() {
  const std::string limit = std::to_string(kStationStatementSeconds);
  return R"sql(
CREATE INDEX units_by_sn_in_arrival ON units (sn, received_at, id);
CREATE INDEX units_by_arrival ON units (received_at);

CREATE FUNCTION record_statement_in_time() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF (pg_catalog.clock_timestamp() OPERATOR(pg_catalog.-) pg_catalog.statement_timestamp())
       OPERATOR(pg_catalog.>) pg_catalog.make_interval(secs => )sql" +
         limit + R"sql() THEN
    RAISE EXCEPTION 'a station''s statement may run )sql" +
         limit + R"sql( s at most'
      USING ERRCODE = 'query_canceled';
  END IF;
END
$$;

CREATE FUNCTION record_unit_checked() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  ended timestamptz;
BEGIN
  PERFORM record_statement_in_time();
  BEGIN
    ended := CAST(NEW.ended_utc AS pg_catalog.timestamptz);
  EXCEPTION WHEN OTHERS THEN
    ended := NULL;  -- not a time: the table's own check refuses it
  END;
)sql" + ClockAheadRefused() +
         R"sql(  RETURN NEW;
END
$$;
CREATE TRIGGER unit_checked BEFORE INSERT ON units
  FOR EACH ROW EXECUTE FUNCTION record_unit_checked();

CREATE OR REPLACE FUNCTION record_may_write_as(station text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT EXISTS (SELECT 1 FROM station_roles r
                 WHERE r.role_name OPERATOR(pg_catalog.=) session_user
                   AND ($1 OPERATOR(pg_catalog.=) r.station
                        OR pg_catalog.left($1, pg_catalog.length(r.station) OPERATOR(pg_catalog.+) 1)
                           OPERATOR(pg_catalog.=) (r.station OPERATOR(pg_catalog.||) '/'::text)))
$$;

CREATE OR REPLACE FUNCTION record_write_station_state(station text, tool_version text,
    state text, step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text,
    failure text, watched boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  stands_for text := (SELECT pg_catalog.string_agg(r.station, ', '::text ORDER BY r.station)
                      FROM station_roles r WHERE r.role_name OPERATOR(pg_catalog.=) session_user);
BEGIN
  PERFORM record_statement_in_time();
  IF stands_for IS NULL THEN
    RAISE EXCEPTION 'role "%" stands for no station: map it in station_roles', session_user
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name OPERATOR(pg_catalog.=) session_user
                                                 AND r.station OPERATOR(pg_catalog.=) $1) THEN
    RAISE EXCEPTION 'role "%" stands for %, not for "%"', session_user, stands_for,
        pg_catalog.left($1, 64)
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  INSERT INTO station_states VALUES ($1, pg_catalog.left($2, 64), pg_catalog.left($3, 32), $4,
      pg_catalog.left($5, 64), pg_catalog.left($6, 64),
      pg_catalog.now() OPERATOR(pg_catalog.-) pg_catalog.make_interval(
          secs => CAST($7 AS pg_catalog.float8) OPERATOR(pg_catalog./) 1000),
      pg_catalog.left($8, 10), $9, $10, $11,
      CASE WHEN $12 OPERATOR(pg_catalog.<>) ''::text THEN CAST($12 AS pg_catalog.timestamptz) END,
      pg_catalog.left($13, 1000),
      pg_catalog.now(), pg_catalog.left($14, 1000), CASE WHEN $15 THEN session_user END)
)sql" + std::string(kStateWrittenOver) +
         R"sql(  PERFORM pg_catalog.pg_notify('qrmx770_stations'::text, ''::text);
END
$$;

CREATE OR REPLACE FUNCTION record_station_state(station text, tool_version text, state text,
    step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text)
    RETURNS void
LANGUAGE sql SECURITY DEFINER AS $$
  SELECT record_write_station_state($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13,
                                    ''::text, false)
$$;

CREATE OR REPLACE FUNCTION record_stations_of_session() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT COALESCE(pg_catalog.string_agg(station, ', '::text ORDER BY station), ''::text)
  FROM station_roles WHERE role_name OPERATOR(pg_catalog.=) session_user
$$;

CREATE OR REPLACE FUNCTION record_state_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  IF TG_OP OPERATOR(pg_catalog.=) 'UPDATE'::text
     AND OLD.state OPERATOR(pg_catalog.=) NEW.state AND OLD.step OPERATOR(pg_catalog.=) NEW.step
     AND OLD.unit_sn OPERATOR(pg_catalog.=) NEW.unit_sn THEN
    RETURN NULL;
  END IF;
  UPDATE station_state_changes c SET (state, step, unit_sn, failure) =
      (NEW.state, NEW.step, NEW.unit_sn, NEW.failure)
    WHERE c.station OPERATOR(pg_catalog.=) NEW.station
      AND c.changed_at OPERATOR(pg_catalog.>)
          (NEW.heard_at OPERATOR(pg_catalog.-) pg_catalog.make_interval(secs => 1));
  IF FOUND THEN
    RETURN NULL;
  END IF;
  INSERT INTO station_state_changes
    VALUES (NEW.station, NEW.heard_at, NEW.state, NEW.step, NEW.unit_sn, NEW.failure);
  DELETE FROM station_state_changes
    WHERE station OPERATOR(pg_catalog.=) NEW.station
      AND changed_at OPERATOR(pg_catalog.<) (pg_catalog.now() OPERATOR(pg_catalog.-)
          pg_catalog.make_interval(days => (SELECT state_change_days FROM line_keeps)));
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION record_state_refused(station text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  cause text;
BEGIN
  IF NOT pg_catalog.has_function_privilege(session_user, ')sql" +
         std::string(kStateFunction) + R"sql('::text, 'EXECUTE'::text) THEN
    cause := 'no right to send state';
  ELSIF NOT EXISTS (SELECT 1 FROM station_roles r
                    WHERE r.role_name OPERATOR(pg_catalog.=) session_user) THEN
    cause := 'role stands for no station';
  ELSIF NOT EXISTS (SELECT 1 FROM station_roles r WHERE r.role_name OPERATOR(pg_catalog.=) session_user
                                                    AND r.station OPERATOR(pg_catalog.=) $1) THEN
    cause := 'not this station''s role';
  ELSE
    RETURN;
  END IF;
  INSERT INTO refused_states
    VALUES (CAST(session_user AS pg_catalog.text), pg_catalog.left($1, 64), cause, pg_catalog.now())
    ON CONFLICT (role_name) DO UPDATE SET (station, cause, refused_at) =
      (EXCLUDED.station, EXCLUDED.cause, EXCLUDED.refused_at);
  PERFORM pg_catalog.pg_notify('qrmx770_stations'::text, ''::text);
END
$$;

CREATE OR REPLACE FUNCTION record_state_taken() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  DELETE FROM refused_states
    WHERE role_name OPERATOR(pg_catalog.=) CAST(NEW.role_name AS pg_catalog.text);
  RETURN NULL;
END
$$;

DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION record_statement_in_time SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format('ALTER FUNCTION record_unit_checked SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
END
$$;
)sql";
}

// What the line's owner says of a station by command, and its tool learns from the line: a
// station renamed (its former name kept, so that what it recorded under that name goes to the
// line under the new one), and what the line does with the units it set aside, let in under the
// station's name or dismissed (an order its tool carries out in its own record and marks done).
// Any role may ask, of its own station only.
constexpr char kStationsNamedByCommand[] = R"sql(
CREATE TABLE station_renames (
  role_name name NOT NULL,
  old_station text NOT NULL,
  new_station text NOT NULL,
  renamed_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (role_name, old_station)
);

CREATE TABLE station_orders (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  role_name name NOT NULL,
  station text NOT NULL,
  kind text NOT NULL CHECK (kind IN ('let in', 'dismiss')),
  ordered_at timestamptz NOT NULL DEFAULT now(),
  done_at timestamptz,
  outcome text NOT NULL DEFAULT ''
);

CREATE FUNCTION record_station_renames() RETURNS TABLE (old_station text, new_station text)
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT r.old_station, r.new_station FROM station_renames r
  WHERE r.role_name OPERATOR(pg_catalog.=) session_user
$$;

CREATE FUNCTION record_station_orders() RETURNS TABLE (id bigint, station text, kind text)
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT o.id, o.station, o.kind FROM station_orders o
  WHERE o.role_name OPERATOR(pg_catalog.=) session_user AND o.done_at IS NULL ORDER BY o.id
$$;

CREATE FUNCTION record_station_order_done(id bigint, outcome text) RETURNS void
LANGUAGE sql SECURITY DEFINER AS $$
  UPDATE station_orders o SET done_at = pg_catalog.now(), outcome = pg_catalog.left($2, 200)
  WHERE o.id OPERATOR(pg_catalog.=) $1 AND o.role_name OPERATOR(pg_catalog.=) session_user
    AND o.done_at IS NULL
$$;

DO $$
BEGIN
  EXECUTE format('ALTER FUNCTION record_station_renames SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format('ALTER FUNCTION record_station_orders SET search_path = pg_catalog, %I, pg_temp',
                 current_schema());
  EXECUTE format(
      'ALTER FUNCTION record_station_order_done SET search_path = pg_catalog, %I, pg_temp',
      current_schema());
END
$$;
)sql";

// No role becomes more than it is. Every function of the line's is made again here naming each
// table, function and operator by its schema, on a search path pinned in its own definition (a
// replace drops what an ALTER FUNCTION set; after every migration the runner pins every function
// of the line's again, kPinLineFunctionsSql, so that no later replace can leave one open). A
// unit's arrival is the server's to say, whatever a station sends for it; a station's statements
// are bounded, the owner's own (a restore, a move between lines) are not. A refused role is
// recorded with the stations it stands for and whether the station it asked for is another
// role's: the page shows the refusal on the role's own station, never on the one it named.
// (@schema@ is the line's schema, as SQL names it.)
std::string WhatNoRoleBecomes() {
  const std::string limit = std::to_string(kStationStatementSeconds);
  const std::string pinned = "SET search_path = pg_catalog, @schema@, pg_temp";
  return R"sql(
ALTER TABLE @schema@.refused_states ADD COLUMN stands_for text NOT NULL DEFAULT '';
ALTER TABLE @schema@.refused_states ADD COLUMN asked_taken boolean NOT NULL DEFAULT false;

-- Whether the session is the line's owner's, the owner of its units (or a superuser's).
CREATE FUNCTION @schema@.record_owners_session() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT pg_catalog.pg_has_role(session_user, c.relowner, 'USAGE') FROM pg_catalog.pg_class c
  WHERE c.oid OPERATOR(pg_catalog.=) CAST('@schema@.units' AS pg_catalog.regclass)
$$;

CREATE OR REPLACE FUNCTION @schema@.record_statement_in_time() RETURNS void
LANGUAGE plpgsql )sql" +
         pinned + R"sql( AS $$
BEGIN
  IF (pg_catalog.clock_timestamp() OPERATOR(pg_catalog.-) pg_catalog.statement_timestamp())
       OPERATOR(pg_catalog.>) pg_catalog.make_interval(secs => )sql" +
         limit + R"sql()
     AND NOT @schema@.record_owners_session() THEN
    RAISE EXCEPTION 'a station''s statement may run )sql" +
         limit + R"sql( s at most'
      USING ERRCODE = 'query_canceled';
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION @schema@.record_unit_checked() RETURNS trigger
LANGUAGE plpgsql )sql" +
         pinned + R"sql( AS $$
DECLARE
  ended timestamptz;
BEGIN
)sql" + ArrivalOfANonOwnersUnit() +
         R"sql(
  BEGIN
    ended := CAST(NEW.ended_utc AS pg_catalog.timestamptz);
  EXCEPTION WHEN OTHERS THEN
    ended := NULL;  -- not a time: the table's own check refuses it
  END;
)sql" + ClockAheadRefused() +
         R"sql(  RETURN NEW;
END
$$;

CREATE OR REPLACE FUNCTION @schema@.record_units_added() RETURNS trigger
LANGUAGE plpgsql )sql" +
         pinned + R"sql( AS $$
BEGIN
  PERFORM pg_catalog.pg_notify('qrmx770_units'::text, ''::text);
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION @schema@.record_may_write_as(station text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT EXISTS (SELECT 1 FROM @schema@.station_roles r
                 WHERE r.role_name OPERATOR(pg_catalog.=) session_user
                   AND ($1 OPERATOR(pg_catalog.=) r.station
                        OR pg_catalog.left($1, pg_catalog.length(r.station) OPERATOR(pg_catalog.+) 1)
                           OPERATOR(pg_catalog.=) (r.station OPERATOR(pg_catalog.||) '/'::text)))
$$;

CREATE OR REPLACE FUNCTION @schema@.record_write_station_state(station text, tool_version text,
    state text, step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text,
    failure text, watched boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
DECLARE
  stands_for text := (SELECT pg_catalog.string_agg(r.station, ', '::text ORDER BY r.station)
                      FROM @schema@.station_roles r
                      WHERE r.role_name OPERATOR(pg_catalog.=) session_user);
BEGIN
  PERFORM @schema@.record_statement_in_time();
  IF stands_for IS NULL THEN
    RAISE EXCEPTION 'role "%" stands for no station: map it in station_roles', session_user
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM @schema@.station_roles r
                 WHERE r.role_name OPERATOR(pg_catalog.=) session_user
                   AND r.station OPERATOR(pg_catalog.=) $1) THEN
    RAISE EXCEPTION 'role "%" stands for %, not for "%"', session_user, stands_for,
        pg_catalog.left($1, 64)
      USING ERRCODE = 'insufficient_privilege';
  END IF;
  INSERT INTO @schema@.station_states VALUES ($1, pg_catalog.left($2, 64),
      pg_catalog.left($3, 32), $4, pg_catalog.left($5, 64), pg_catalog.left($6, 64),
      pg_catalog.now() OPERATOR(pg_catalog.-) pg_catalog.make_interval(
          secs => CAST($7 AS pg_catalog.float8) OPERATOR(pg_catalog./) 1000),
      pg_catalog.left($8, 10), $9, $10, $11,
      CASE WHEN $12 OPERATOR(pg_catalog.<>) ''::text THEN CAST($12 AS pg_catalog.timestamptz) END,
      pg_catalog.left($13, 1000),
      pg_catalog.now(), pg_catalog.left($14, 1000), CASE WHEN $15 THEN session_user END)
)sql" + std::string(kStateWrittenOver) +
         R"sql(  PERFORM pg_catalog.pg_notify('qrmx770_stations'::text, ''::text);
END
$$;

CREATE OR REPLACE FUNCTION @schema@.record_station_state(station text, tool_version text,
    state text, step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text)
    RETURNS void
LANGUAGE sql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT @schema@.record_write_station_state($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12,
                                             $13, ''::text, false)
$$;

CREATE OR REPLACE FUNCTION @schema@.record_station_state(station text, tool_version text,
    state text, step integer, unit_mac text, unit_sn text, unit_running_ms bigint, day text,
    passed integer, failed integer, waiting integer, waiting_since text, trouble text,
    failure text) RETURNS void
LANGUAGE sql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT @schema@.record_write_station_state($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12,
                                             $13, $14, true)
$$;

CREATE OR REPLACE FUNCTION @schema@.record_stations_of_session() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT COALESCE(pg_catalog.string_agg(r.station, ', '::text ORDER BY r.station), ''::text)
  FROM @schema@.station_roles r WHERE r.role_name OPERATOR(pg_catalog.=) session_user
$$;

CREATE OR REPLACE FUNCTION @schema@.record_state_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
BEGIN
  IF TG_OP OPERATOR(pg_catalog.=) 'UPDATE'::text
     AND OLD.state OPERATOR(pg_catalog.=) NEW.state AND OLD.step OPERATOR(pg_catalog.=) NEW.step
     AND OLD.unit_sn OPERATOR(pg_catalog.=) NEW.unit_sn THEN
    RETURN NULL;
  END IF;
  UPDATE @schema@.station_state_changes c SET (state, step, unit_sn, failure) =
      (NEW.state, NEW.step, NEW.unit_sn, NEW.failure)
    WHERE c.station OPERATOR(pg_catalog.=) NEW.station
      AND c.changed_at OPERATOR(pg_catalog.>)
          (NEW.heard_at OPERATOR(pg_catalog.-) pg_catalog.make_interval(secs => 1));
  IF FOUND THEN
    RETURN NULL;
  END IF;
  INSERT INTO @schema@.station_state_changes
    VALUES (NEW.station, NEW.heard_at, NEW.state, NEW.step, NEW.unit_sn, NEW.failure);
  DELETE FROM @schema@.station_state_changes c
    WHERE c.station OPERATOR(pg_catalog.=) NEW.station
      AND c.changed_at OPERATOR(pg_catalog.<) (pg_catalog.now() OPERATOR(pg_catalog.-)
          pg_catalog.make_interval(days => (SELECT k.state_change_days FROM @schema@.line_keeps k)));
  RETURN NULL;
END
$$;

-- Of the session's role only: the stations it stands for, and whether the one it asked for is
-- another role's, so that the page tells the refusal as the role's and mends it as it fits.
CREATE OR REPLACE FUNCTION @schema@.record_state_refused(station text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
DECLARE
  cause text;
  stands text := (SELECT pg_catalog.string_agg(r.station, ', '::text ORDER BY r.station)
                  FROM @schema@.station_roles r
                  WHERE r.role_name OPERATOR(pg_catalog.=) session_user);
BEGIN
  IF NOT pg_catalog.has_function_privilege(session_user, ')sql" +
         std::string(kStateFunction) + R"sql('::text, 'EXECUTE'::text) THEN
    cause := 'no right to send state';
  ELSIF stands IS NULL THEN
    cause := 'role stands for no station';
  ELSIF NOT EXISTS (SELECT 1 FROM @schema@.station_roles r
                    WHERE r.role_name OPERATOR(pg_catalog.=) session_user
                      AND r.station OPERATOR(pg_catalog.=) $1) THEN
    cause := 'not this station''s role';
  ELSE
    RETURN;
  END IF;
  INSERT INTO @schema@.refused_states AS f
      (role_name, station, cause, refused_at, stands_for, asked_taken)
    VALUES (CAST(session_user AS pg_catalog.text), pg_catalog.left($1, 64), cause,
            pg_catalog.now(), COALESCE(stands, ''::text),
            EXISTS (SELECT 1 FROM @schema@.station_roles r
                    WHERE r.station OPERATOR(pg_catalog.=) $1
                      AND r.role_name OPERATOR(pg_catalog.<>) session_user))
    ON CONFLICT (role_name) DO UPDATE SET
      (station, cause, refused_at, stands_for, asked_taken) =
      (EXCLUDED.station, EXCLUDED.cause, EXCLUDED.refused_at, EXCLUDED.stands_for,
       EXCLUDED.asked_taken);
  PERFORM pg_catalog.pg_notify('qrmx770_stations'::text, ''::text);
END
$$;

CREATE OR REPLACE FUNCTION @schema@.record_state_taken() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
BEGIN
  DELETE FROM @schema@.refused_states f
    WHERE f.role_name OPERATOR(pg_catalog.=) CAST(NEW.role_name AS pg_catalog.text);
  RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION @schema@.record_station_renames()
    RETURNS TABLE (old_station text, new_station text)
LANGUAGE sql STABLE SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT r.old_station, r.new_station FROM @schema@.station_renames r
  WHERE r.role_name OPERATOR(pg_catalog.=) session_user
$$;

CREATE OR REPLACE FUNCTION @schema@.record_station_orders()
    RETURNS TABLE (id bigint, station text, kind text)
LANGUAGE sql STABLE SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  SELECT o.id, o.station, o.kind FROM @schema@.station_orders o
  WHERE o.role_name OPERATOR(pg_catalog.=) session_user AND o.done_at IS NULL ORDER BY o.id
$$;

CREATE OR REPLACE FUNCTION @schema@.record_station_order_done(id bigint, outcome text)
    RETURNS void
LANGUAGE sql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
  UPDATE @schema@.station_orders o SET done_at = pg_catalog.now(),
      outcome = pg_catalog.left($2, 200)
  WHERE o.id OPERATOR(pg_catalog.=) $1 AND o.role_name OPERATOR(pg_catalog.=) session_user
    AND o.done_at IS NULL
$$;
)sql";
}

// A name as SQL quotes it: within `quote`, each `quote` doubled.
std::string Quoted(std::string_view name, char quote) {
  std::string quoted(1, quote);
  for (const char c : name) {
    quoted += c == quote ? std::string(2, quote) : std::string(1, c);
  }
  return quoted + quote;
}

}  // namespace

// Rejects what is not a time as the stations write them (Qt's ISO form, with "Z" or an offset)
// before casting, day of the month included, so that a read never fails on one row. The cast of
// a text with its own offset does not depend on the session's time zone.
std::string TimeOrNull(std::string_view column) {
  const std::string text(column);
  return "(CASE WHEN " + text +
         " ~ '^[1-9][0-9]{3}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]"
         ":[0-5][0-9](\\.[0-9]{1,6})?(Z|[+-]([01][0-9]|1[0-4]):[0-5][0-9])$' THEN CASE WHEN "
         "substr(" +
         text + ", 9, 2)::integer <= extract(day FROM make_date(substr(" + text +
         ", 1, 4)::integer, substr(" + text +
         ", 6, 2)::integer, 1) + interval '1 month - 1 day') "
         "THEN " +
         text + "::timestamptz END END)";
}

std::string ErrorsCountedSql(std::string_view column) {
  // Each length is of a slice: PostgreSQL then unpacks only the slice of a long value.
  const std::string errors(column);
  const std::string limit = std::to_string(kErrorsCounted);
  const std::string more = std::to_string(kErrorsCounted + 1);
  return "(CASE WHEN length(left(" + errors + ", " + more + ")) <= " + limit + " THEN " + errors +
         " ELSE left(" + errors + ", " + limit + " - strpos(reverse(left(" + errors + ", " + limit +
         ")), E'\\n')) END)";
}

std::string UnitsReadableCheck() {
  std::string check;
  for (const char* column : {"started_utc", "ended_utc", "started_local", "ended_local"}) {
    check += TimeOrNull(column) + " IS NOT NULL AND ";
  }
  return check + kUnitTextsBounded;
}

// Gives every reader of the line (each role granted to read the states refused, as add-reader
// grants) the right to read `table` too, made after they were.
std::string GrantToEveryReader(const std::string& table) {
  return R"sql(
DO $readers$
DECLARE
  reader pg_catalog.name;
BEGIN
  FOR reader IN
    SELECT DISTINCT a.rolname FROM pg_catalog.pg_class c
    CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) x
    JOIN pg_catalog.pg_roles a ON a.oid OPERATOR(pg_catalog.=) x.grantee
    WHERE c.oid OPERATOR(pg_catalog.=) CAST('@schema@.refused_states' AS pg_catalog.regclass)
      AND x.privilege_type OPERATOR(pg_catalog.=) 'SELECT'
      AND x.grantee OPERATOR(pg_catalog.<>) c.relowner
  LOOP
    EXECUTE pg_catalog.format('GRANT SELECT ON @schema@.)sql" +
         table + R"sql( TO %I', reader);
  END LOOP;
END
$readers$;
)sql";
}

// The stations the owner set up, each from when it was added, and until it was removed with the
// role that stood for it then: the page shows a station never heard since it was added, and
// hears nothing more of one removed from that role, whose tool may still run. The readers read
// it as they read the states.
const std::string kStationsAsTheOwnerSaid = R"sql(
CREATE TABLE @schema@.line_stations (
  station text PRIMARY KEY,
  added_at timestamptz NOT NULL DEFAULT pg_catalog.now(),
  removed_at timestamptz,
  removed_role name
);
INSERT INTO @schema@.line_stations (station)
  SELECT DISTINCT r.station FROM @schema@.station_roles r;

-- A station's losses of its serial line, counted at every read of the line.
CREATE INDEX station_state_changes_lost ON @schema@.station_state_changes (station, changed_at)
  WHERE state OPERATOR(pg_catalog.=) 'line lost';
)sql" + GrantToEveryReader("line_stations");

// What the reports, the page and its alerts count, kept as units arrive, in the transaction that
// adds, changes or takes them away, so that a report reads a row per hour and station where it
// read every unit:
// - `unit_serials`, one row per serial number: its first unit and its latest by their starts
//   (the start, then the id, as the reports order an SN's units), its units and its passes.
//   Whether a unit is its SN's first try is a look-up, the same for every reader, and an SN's
//   first try moves to a unit that arrives late but started earlier, whichever station sent it.
// - `unit_figures`, per day, hour and station as the station's clock gives them: its units by
//   verdict, those without an SN, and its first tries (the SNs whose first unit it holds), of
//   them those that passed at once and those whose latest unit passed.
// - `unit_failures` and `unit_times`, per day and station: each line of the failed units'
//   messages as the counts read them, and the units with a verdict by the whole seconds they
//   took (what the times' histogram and, with an index of the day's times, the percentiles need).
// The trigger works on each statement's rows at once. It makes the row of each serial number not
// yet seen, and locks the rows of the others, in their order, so that two stations retesting one
// SN take turns (the second waits for the first's row, made or changed); what it then reads of
// the units is the latest committed, and it changes each figure by what the statement changed.
// Figures move by addition only, so that stations adding units of different hours never wait on one
// another. Both tables have no index but their key and room on each page, so that a row changed
// stays on its page (a station's batch of 200 costs less than twice what it cost before). The
// triggers' calls name pg_catalog's functions: where every role may create in the line's schema,
// a role's aggregate or set-returning function would fit them better than pg_catalog's
// polymorphic ones and run as the owner at each station's arrival. Whoever adds units keeps them
// (SECURITY DEFINER); no role may write them.
// (@schema@ is the line's schema, as SQL names it.)
std::string TheFiguresKept() {
  const std::string pinned = "SET search_path = pg_catalog, @schema@, pg_temp";
  // A unit of the transition table `alias` as it counts: with `sign` 1 where it came, -1 where
  // it went.
  const auto row = [](const std::string& alias, const std::string& sign) {
    return alias + ".sn, " + alias + ".verdict, pg_catalog.substr(" + alias +
           ".started_local, 1, 10) AS day, pg_catalog.substr(" + alias +
           ".started_local, 12, 2) AS hour, " + alias + ".station, " + alias + ".errors, " + alias +
           ".seconds_taken, " + sign + " AS sign";
  };
  // The units of `these` that are not in `those` as they count: an update that changed none
  // of what counts (a transcript cut, a time worked out again) changes no figure.
  const auto differ = [](const std::string& these, const std::string& those) {
    const std::string counted =
        "id, sn, verdict, started_utc, started_local, station, errors, seconds_taken";
    return "SELECT " + counted + " FROM " + these + " EXCEPT ALL SELECT " + counted + " FROM " +
           those;
  };
  // Where a statement only added units (`arrivals`), an SN's first and latest are the earlier
  // and the later of its row's and of the statement's own, and the units are not looked at;
  // where it changed or took units away, they are looked up in the units.
  const std::string added_first =
      "(SELECT DISTINCT ON (n.sn) n.sn, n.id, n.started_utc, n.verdict, n.started_local, "
      "n.station FROM came n WHERE n.sn <> '' ORDER BY n.sn, "
      "n.started_utc, n.id)";
  const std::string added_latest =
      "(SELECT DISTINCT ON (n.sn) n.sn, n.id, n.started_utc, n.verdict FROM came n WHERE n.sn "
      "<> '' ORDER BY n.sn, n.started_utc DESC, n.id DESC)";
  const std::string made_of_arrivals =
      "SELECT f.sn, f.id, f.started_utc, f.verdict, pg_catalog.substr(f.started_local, 1, 10), "
      "pg_catalog.substr(f.started_local, 12, 2), f.station, l.id, l.started_utc, l.verdict, "
      "n.units, "
      "n.passes FROM " +
      added_first + " f JOIN " + added_latest +
      " l ON l.sn = f.sn JOIN (SELECT n.sn, pg_catalog.count(*) AS units, pg_catalog.count(*) "
      "FILTER (WHERE "
      "n.verdict = 'PASS') AS passes FROM came n WHERE n.sn <> '' GROUP BY n.sn) n ON n.sn = "
      "f.sn ORDER BY f.sn";
  const auto either = [](const std::string& when, const std::string& then,
                         const std::string& otherwise) {
    return "CASE WHEN " + when + " THEN " + then + " ELSE " + otherwise + " END";
  };
  const std::string earlier = "(f.started_utc, f.id) < (s.first_started, s.first_id)";
  const std::string later = "(l.started_utc, l.id) > (s.latest_started, s.latest_id)";
  const std::string arrivals_now =
      either(earlier, "f.id", "s.first_id") + " AS first_id, " +
      either(earlier, "f.started_utc", "s.first_started") + " AS first_started, " +
      either(earlier, "f.verdict", "s.first_verdict") + " AS first_verdict, " +
      either(earlier, "pg_catalog.substr(f.started_local, 1, 10)", "s.first_day") +
      " AS first_day, " +
      either(earlier, "pg_catalog.substr(f.started_local, 12, 2)", "s.first_hour") +
      " AS first_hour, " + either(earlier, "f.station", "s.first_station") + " AS first_station, " +
      either(later, "l.id", "s.latest_id") + " AS latest_id, " +
      either(later, "l.started_utc", "s.latest_started") + " AS latest_started, " +
      either(later, "l.verdict", "s.latest_verdict") + " AS latest_verdict";
  const std::string arrivals_from =
      "JOIN " + added_first + " f ON f.sn = s.sn JOIN " + added_latest + " l ON l.sn = s.sn";
  // The body of a trigger whose statement's units went and came as `changed` says.
  const auto kept = [=](const std::string& changed, bool arrivals) {
    return R"sql(DECLARE
  sns text[];
  fresh text[];
  moved bigint;
BEGIN
  SELECT pg_catalog.array_agg(DISTINCT c.sn ORDER BY c.sn) INTO sns FROM ()sql" +
           changed + R"sql() c WHERE c.sn <> '';
  -- The SNs the line had not seen get their row as their units say, in order. One whose row
  -- another statement made meanwhile is waited for and left to the next step, with those the
  -- line holds (worked out here too: a look-up of its key costs what a look for the row would).
  WITH made AS (
    INSERT INTO unit_serials
    )sql" + (arrivals ? made_of_arrivals : R"sql(SELECT t.sn, f.id, f.started_utc, f.verdict,
           pg_catalog.substr(f.started_local, 1, 10), pg_catalog.substr(f.started_local, 12, 2), f.station, l.id,
           l.started_utc, l.verdict, n.units, n.passes
    FROM pg_catalog.unnest(sns) t (sn)
    CROSS JOIN LATERAL (SELECT u.id, u.started_utc, u.verdict, u.started_local, u.station
                        FROM units u WHERE u.sn = t.sn ORDER BY u.started_utc, u.id LIMIT 1) f
    CROSS JOIN LATERAL (SELECT u.id, u.started_utc, u.verdict FROM units u WHERE u.sn = t.sn
                        ORDER BY u.started_utc DESC, u.id DESC LIMIT 1) l
    CROSS JOIN LATERAL (SELECT pg_catalog.count(*) AS units,
                               pg_catalog.count(*) FILTER (WHERE u.verdict = 'PASS') AS passes
                        FROM units u WHERE u.sn = t.sn) n
    ORDER BY t.sn)sql") +
           R"sql(
    ON CONFLICT (sn) DO NOTHING
    RETURNING sn)
  SELECT coalesce(pg_catalog.array_agg(m.sn), '{}') INTO fresh FROM made m;
  -- The others' rows locked, in order: what they say is then the latest committed.
  PERFORM 1 FROM unit_serials s WHERE s.sn = ANY (sns) AND NOT s.sn = ANY (fresh)
    ORDER BY s.sn FOR UPDATE;
  -- What each SN's row said of its first try taken away, what its units now say added, at the
  -- hour and station of its first unit; the units' own counts at theirs.
  WITH changed AS ()sql" +
           changed + R"sql(),
  serials_now AS (
    SELECT s.sn, s.first_id AS was_first, s.first_day AS was_day, s.first_hour AS was_hour,
           s.first_station AS was_station, s.first_verdict = 'PASS' AS was_first_passed,
           s.latest_verdict = 'PASS' AS was_final_passed,
           )sql" +
           (arrivals ? arrivals_now : R"sql(f.id AS first_id, f.started_utc AS first_started,
           f.verdict AS first_verdict, pg_catalog.substr(f.started_local, 1, 10) AS first_day,
           pg_catalog.substr(f.started_local, 12, 2) AS first_hour, f.station AS first_station,
           l.id AS latest_id, l.started_utc AS latest_started, l.verdict AS latest_verdict)sql") +
           R"sql(,
           s.units + c.units AS units, s.passes + c.passes AS passes
    FROM unit_serials s
    JOIN (SELECT c.sn, pg_catalog.sum(c.sign) AS units,
                 coalesce(pg_catalog.sum(c.sign) FILTER (WHERE c.verdict = 'PASS'), 0) AS passes
          FROM changed c WHERE c.sn <> '' GROUP BY c.sn) c ON c.sn = s.sn
    )sql" + (arrivals ? arrivals_from : R"sql(LEFT JOIN LATERAL (SELECT u.id, u.started_utc,
      u.verdict, u.started_local, u.station FROM units u WHERE u.sn = s.sn
      ORDER BY u.started_utc, u.id LIMIT 1) f ON true
    LEFT JOIN LATERAL (SELECT u.id, u.started_utc, u.verdict FROM units u WHERE u.sn = s.sn
                       ORDER BY u.started_utc DESC, u.id DESC LIMIT 1) l ON true)sql") +
           R"sql(
    WHERE )sql" +
           (arrivals ? "" : "s.sn = ANY (sns) AND ") + R"sql(NOT s.sn = ANY (fresh)
    UNION ALL
    SELECT s.sn, '', '', '', '', false, false, s.first_id, s.first_started, s.first_verdict,
           s.first_day, s.first_hour, s.first_station, s.latest_id, s.latest_started,
           s.latest_verdict, s.units, s.passes
    FROM unit_serials s WHERE s.sn = ANY (fresh)),
  figures AS (
    INSERT INTO unit_figures AS g
    SELECT day, hour, station, pg_catalog.sum(units), pg_catalog.sum(passed), pg_catalog.sum(failed), pg_catalog.sum(without_verdict),
           pg_catalog.sum(not_armed), pg_catalog.sum(serials), pg_catalog.sum(first_passes), pg_catalog.sum(final_passes)
    FROM (SELECT c.day, c.hour, c.station, c.sign AS units,
                 CASE WHEN c.verdict = 'PASS' THEN c.sign ELSE 0 END AS passed,
                 CASE WHEN c.verdict = 'FAIL' THEN c.sign ELSE 0 END AS failed,
                 CASE WHEN c.verdict = 'none' THEN c.sign ELSE 0 END AS without_verdict,
                 CASE WHEN c.sn = '' THEN c.sign ELSE 0 END AS not_armed,
                 0 AS serials, 0 AS first_passes, 0 AS final_passes
          FROM changed c
          UNION ALL
          SELECT n.was_day, n.was_hour, n.was_station, 0, 0, 0, 0, 0, -1,
                 -n.was_first_passed::integer, -n.was_final_passed::integer
          FROM serials_now n WHERE n.was_first <> ''
          UNION ALL
          SELECT n.first_day, n.first_hour, n.first_station, 0, 0, 0, 0, 0, 1,
                 (n.first_verdict = 'PASS')::integer, (n.latest_verdict = 'PASS')::integer
          FROM serials_now n WHERE n.first_id IS NOT NULL) moved
    GROUP BY day, station, hour
    HAVING (pg_catalog.sum(units), pg_catalog.sum(serials), pg_catalog.sum(first_passes), pg_catalog.sum(final_passes), pg_catalog.sum(passed),
            pg_catalog.sum(failed), pg_catalog.sum(without_verdict), pg_catalog.sum(not_armed)) <> (0, 0, 0, 0, 0, 0, 0, 0)
    ORDER BY day, station, hour
    ON CONFLICT (day, station, hour) DO UPDATE SET
      units = g.units + EXCLUDED.units, passed = g.passed + EXCLUDED.passed,
      failed = g.failed + EXCLUDED.failed,
      without_verdict = g.without_verdict + EXCLUDED.without_verdict,
      not_armed = g.not_armed + EXCLUDED.not_armed, serials = g.serials + EXCLUDED.serials,
      first_passes = g.first_passes + EXCLUDED.first_passes,
      final_passes = g.final_passes + EXCLUDED.final_passes
    RETURNING 1),
  failures AS (
    INSERT INTO unit_failures AS f
    SELECT l.day, l.station, pg_catalog.md5(l.line)::uuid, l.line, pg_catalog.sum(l.sign)
    FROM (SELECT c.day, c.station, c.sign, pg_catalog.regexp_split_to_table()sql" +
           ErrorsCountedSql("c.errors") + R"sql(, E'\n') AS line
          FROM changed c WHERE c.verdict = 'FAIL') l
    WHERE l.line <> '' AND pg_catalog.left(l.line, 5) <> 'done='
    GROUP BY 1, 2, 3, 4 HAVING pg_catalog.sum(l.sign) <> 0 ORDER BY 1, 2, 3
    ON CONFLICT (day, station, line_key) DO UPDATE SET units = f.units + EXCLUDED.units
    RETURNING 1),
  times AS (
    INSERT INTO unit_times AS t
    SELECT c.day, c.station, pg_catalog.floor(c.seconds_taken), pg_catalog.sum(c.sign) FROM changed c
    WHERE c.verdict <> 'none' AND c.seconds_taken IS NOT NULL
    GROUP BY 1, 2, 3 HAVING pg_catalog.sum(c.sign) <> 0 ORDER BY 1, 2, 3
    ON CONFLICT (day, station, second) DO UPDATE SET units = t.units + EXCLUDED.units
    RETURNING 1),
  kept AS (
    UPDATE unit_serials s SET
      first_id = n.first_id, first_started = n.first_started, first_verdict = n.first_verdict,
      first_day = n.first_day, first_hour = n.first_hour, first_station = n.first_station,
      latest_id = n.latest_id, latest_started = n.latest_started,
      latest_verdict = n.latest_verdict, units = n.units, passes = n.passes
    FROM serials_now n WHERE s.sn = n.sn AND n.was_first <> '' AND n.first_id IS NOT NULL
    RETURNING 1),
  gone_for_good AS (
    DELETE FROM unit_serials s USING serials_now n
    WHERE s.sn = n.sn AND n.first_id IS NULL RETURNING 1)
  SELECT (SELECT pg_catalog.count(*) FROM figures) + (SELECT pg_catalog.count(*) FROM failures) +
         (SELECT pg_catalog.count(*) FROM times) INTO moved;
  RETURN NULL;
END
)sql";
  };
  return R"sql(
CREATE TABLE @schema@.unit_serials (
  sn text PRIMARY KEY,
  first_id text NOT NULL,
  first_started text NOT NULL,
  first_verdict text NOT NULL,
  first_day text NOT NULL,
  first_hour text NOT NULL,
  first_station text NOT NULL,
  latest_id text NOT NULL,
  latest_started text NOT NULL,
  latest_verdict text NOT NULL,
  units bigint NOT NULL,
  passes bigint NOT NULL
) WITH (fillfactor = 70);

CREATE TABLE @schema@.unit_figures (
  day text NOT NULL,
  hour text NOT NULL,
  station text NOT NULL,
  units bigint NOT NULL,
  passed bigint NOT NULL,
  failed bigint NOT NULL,
  without_verdict bigint NOT NULL,
  not_armed bigint NOT NULL,
  serials bigint NOT NULL,
  first_passes bigint NOT NULL,
  final_passes bigint NOT NULL,
  PRIMARY KEY (day, station, hour)
) WITH (fillfactor = 70);

CREATE TABLE @schema@.unit_failures (
  day text NOT NULL,
  station text NOT NULL,
  line_key uuid NOT NULL,
  line text NOT NULL,
  units bigint NOT NULL,
  PRIMARY KEY (day, station, line_key)
) WITH (fillfactor = 70);

CREATE TABLE @schema@.unit_times (
  day text NOT NULL,
  station text NOT NULL,
  second numeric NOT NULL,
  units bigint NOT NULL,
  PRIMARY KEY (day, station, second)
) WITH (fillfactor = 70);

-- An SN's units in the order of their starts, for its first and latest, and for its look-ups
-- (whether a unit was tried before is the SN's row now, not a look by arrival).
CREATE INDEX units_by_sn_in_start ON @schema@.units (sn, started_utc, id);
DROP INDEX @schema@.units_by_sn;
DROP INDEX @schema@.units_by_sn_in_arrival;
-- A day's units, and a station's by their times: where the kept times say a percentile's unit
-- is, one look finds it.
CREATE INDEX units_by_day_station_time
  ON @schema@.units (pg_catalog.substr(started_local, 1, 10), station, seconds_taken);
DROP INDEX @schema@.units_by_local_day;

INSERT INTO @schema@.unit_serials
SELECT f.sn, f.id, f.started_utc, f.verdict, pg_catalog.substr(f.started_local, 1, 10),
       pg_catalog.substr(f.started_local, 12, 2), f.station, l.id, l.started_utc, l.verdict, n.units,
       n.passes
FROM (SELECT DISTINCT ON (u.sn) u.* FROM @schema@.units u WHERE u.sn <> ''
      ORDER BY u.sn, u.started_utc, u.id) f
JOIN (SELECT DISTINCT ON (u.sn) u.sn, u.id, u.started_utc, u.verdict FROM @schema@.units u
      WHERE u.sn <> '' ORDER BY u.sn, u.started_utc DESC, u.id DESC) l ON l.sn = f.sn
JOIN (SELECT u.sn, pg_catalog.count(*) AS units, pg_catalog.count(*) FILTER (WHERE u.verdict = 'PASS') AS passes
      FROM @schema@.units u WHERE u.sn <> '' GROUP BY u.sn) n ON n.sn = f.sn;

INSERT INTO @schema@.unit_figures
SELECT pg_catalog.substr(u.started_local, 1, 10), pg_catalog.substr(u.started_local, 12, 2), u.station, pg_catalog.count(*),
       pg_catalog.count(*) FILTER (WHERE u.verdict = 'PASS'), pg_catalog.count(*) FILTER (WHERE u.verdict = 'FAIL'),
       pg_catalog.count(*) FILTER (WHERE u.verdict = 'none'), pg_catalog.count(*) FILTER (WHERE u.sn = ''),
       pg_catalog.count(s.sn), pg_catalog.count(s.sn) FILTER (WHERE s.first_verdict = 'PASS'),
       pg_catalog.count(s.sn) FILTER (WHERE s.latest_verdict = 'PASS')
FROM @schema@.units u
LEFT JOIN @schema@.unit_serials s ON s.sn = u.sn AND s.first_id = u.id
GROUP BY 1, 2, 3;

INSERT INTO @schema@.unit_failures
SELECT l.day, l.station, pg_catalog.md5(l.line)::uuid, l.line, pg_catalog.count(*)
FROM (SELECT pg_catalog.substr(u.started_local, 1, 10) AS day, u.station, pg_catalog.regexp_split_to_table()sql" +
         ErrorsCountedSql("u.errors") + R"sql(, E'\n') AS line
      FROM @schema@.units u WHERE u.verdict = 'FAIL') l
WHERE l.line <> '' AND pg_catalog.left(l.line, 5) <> 'done='
GROUP BY 1, 2, 3, 4;

INSERT INTO @schema@.unit_times
SELECT pg_catalog.substr(u.started_local, 1, 10), u.station, pg_catalog.floor(u.seconds_taken), pg_catalog.count(*)
FROM @schema@.units u WHERE u.verdict <> 'none' AND u.seconds_taken IS NOT NULL
GROUP BY 1, 2, 3;

CREATE FUNCTION @schema@.record_figures_added() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + " AS $$\n" + kept("SELECT " + row("n", "1") + " FROM came n", true) + R"sql($$;
CREATE FUNCTION @schema@.record_figures_taken() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + " AS $$\n" + kept("SELECT " + row("o", "-1") + " FROM gone o", false) + R"sql($$;
CREATE FUNCTION @schema@.record_figures_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + " AS $$\n" +
         kept("SELECT " + row("o", "-1") + " FROM (" + differ("gone", "came") +
                  ") o UNION ALL SELECT " + row("n", "1") + " FROM (" + differ("came", "gone") +
                  ") n",
              false) +
         R"sql($$;
CREATE FUNCTION @schema@.record_figures_truncated() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER )sql" +
         pinned + R"sql( AS $$
BEGIN
  TRUNCATE unit_serials, unit_figures, unit_failures, unit_times;
  RETURN NULL;
END
$$;
CREATE TRIGGER units_figures_added AFTER INSERT ON @schema@.units
  REFERENCING NEW TABLE AS came FOR EACH STATEMENT
  EXECUTE FUNCTION @schema@.record_figures_added();
CREATE TRIGGER units_figures_taken AFTER DELETE ON @schema@.units
  REFERENCING OLD TABLE AS gone FOR EACH STATEMENT
  EXECUTE FUNCTION @schema@.record_figures_taken();
CREATE TRIGGER units_figures_changed AFTER UPDATE ON @schema@.units
  REFERENCING OLD TABLE AS gone NEW TABLE AS came FOR EACH STATEMENT
  EXECUTE FUNCTION @schema@.record_figures_changed();
CREATE TRIGGER units_figures_truncated AFTER TRUNCATE ON @schema@.units
  FOR EACH STATEMENT EXECUTE FUNCTION @schema@.record_figures_truncated();
REVOKE ALL ON FUNCTION @schema@.record_figures_added() FROM PUBLIC;
REVOKE ALL ON FUNCTION @schema@.record_figures_taken() FROM PUBLIC;
REVOKE ALL ON FUNCTION @schema@.record_figures_changed() FROM PUBLIC;
REVOKE ALL ON FUNCTION @schema@.record_figures_truncated() FROM PUBLIC;
)sql" + GrantToEveryReader("unit_serials") +
         GrantToEveryReader("unit_figures") + GrantToEveryReader("unit_failures") +
         GrantToEveryReader("unit_times");
}

// How long each unit took, from its start to its end, worked out once, as it arrives (or as
// its times are changed by hand), where every report worked it out from the times' texts on every
// row it read. A row whose times are not times is refused by the table's own check, as before;
// one kept from before that check has none. The arrival's check is the one before it, with the
// times cast in the same step. (@schema@ is the line's schema, as SQL names it.)
std::string TimesWorkedOutOnArrival() {
  const std::string pinned = "SET search_path = pg_catalog, @schema@, pg_temp";
  // The times of NEW as times, or both NULL where either is not one.
  const std::string cast = R"sql(
  BEGIN
    ended := CAST(NEW.ended_utc AS pg_catalog.timestamptz);
    started := CAST(NEW.started_utc AS pg_catalog.timestamptz);
  EXCEPTION WHEN OTHERS THEN
    ended := NULL;  -- not a time: the table's own check refuses it
    started := NULL;
  END;
  NEW.seconds_taken := pg_catalog.extract('epoch'::text, ended OPERATOR(pg_catalog.-) started);
)sql";
  return R"sql(
ALTER TABLE @schema@.units ADD COLUMN seconds_taken numeric;
UPDATE @schema@.units SET seconds_taken = extract(epoch FROM ()sql" +
         TimeOrNull("ended_utc") + " - " + TimeOrNull("started_utc") + R"sql());

CREATE OR REPLACE FUNCTION @schema@.record_unit_checked() RETURNS trigger
LANGUAGE plpgsql )sql" +
         pinned + R"sql( AS $$
DECLARE
  ended timestamptz;
  started timestamptz;
BEGIN
)sql" + ArrivalOfANonOwnersUnit() +
         R"sql()sql" + cast + R"sql(
)sql" + ClockAheadRefused() +
         R"sql(  RETURN NEW;
END
$$;

CREATE FUNCTION @schema@.record_unit_retimed() RETURNS trigger
LANGUAGE plpgsql )sql" +
         pinned + R"sql( AS $$
DECLARE
  ended timestamptz;
  started timestamptz;
BEGIN)sql" +
         cast + R"sql(
  RETURN NEW;
END
$$;
CREATE TRIGGER unit_retimed BEFORE UPDATE OF started_utc, ended_utc ON @schema@.units
  FOR EACH ROW EXECUTE FUNCTION @schema@.record_unit_retimed();
REVOKE ALL ON FUNCTION @schema@.record_unit_retimed() FROM PUBLIC;
)sql";
}

const std::vector<std::string>& LineMigrations() {
  static const std::vector<std::string> migrations = {
      // 1: every station's units, with when the line's database took each
      record::UnitsTableAsFirstMade(kLineTypes,
                                    ",\n  received_at timestamptz NOT NULL DEFAULT now()") +
          R"sql(
CREATE INDEX units_by_start_utc ON units (started_utc);
CREATE INDEX units_by_local_day ON units (substr(started_local, 1, 10));
CREATE INDEX units_by_mac ON units (mac);
CREATE INDEX units_by_sn ON units (sn);
)sql",
      // 2: the version, for the stations to read
      R"sql(
CREATE TABLE record_version (version integer NOT NULL);
GRANT SELECT ON record_version TO PUBLIC;
)sql",
      // 3: each station's live state, and stations that add units and write their state only
      // under their own names
      kStationsWriteAsThemselves,
      // 4: the failure on a station's tile, stations whose tool has gone, the line's clock
      FailuresConnectionsAndTheLinesClock(),
      // 5: no row that the page and the reports cannot read, states that name no station to
      // their listeners
      WhatTheReadersCanRead(),
      // 6: each station's changes of state, kept for a set number of days
      kStateChangesKept,
      // 7: the roles whose states the line refused for who they are, and the stations they asked
      // for
      RefusedStatesKept(),
      // 8: functions that no role's operators can take over, units from a clock that is ahead
      // refused, a station's statements timed and its changes of state at most one a second
      WhatNoStationCanMisuse(),
      // 9: stations renamed by the owner's command, and the owner's word on what a station set
      // aside
      kStationsNamedByCommand,
      // 10: no role becomes more than it is: every function pinned to the line's schema, arrival
      // times the server's, a station's statements alone bounded, a refusal the refused role's
      WhatNoRoleBecomes(),
      // 11: the stations as the owner set them up, added and removed
      kStationsAsTheOwnerSaid,
      // 12: the time each unit took, worked out as it arrives
      TimesWorkedOutOnArrival(),
      // 13: each serial number's first and latest unit, and the figures per hour and station,
      // kept as units arrive
      TheFiguresKept(),
#ifdef QRMX_TEST_BUILD_EXTRA_COLUMN
      record::AddUnitsColumn("shift", kLineTypes),
#endif
  };
  return migrations;
}

std::string LineMigration(int version, std::string_view schema) {
  std::string sql = LineMigrations().at(static_cast<std::size_t>(version - 1));
  static constexpr std::string_view kSchema = "@schema@";
  for (std::size_t at = sql.find(kSchema); at != std::string::npos;
       at = sql.find(kSchema, at + schema.size())) {
    sql.replace(at, kSchema.size(), schema);
  }
  return sql;
}

const char kPinLineFunctionsSql[] = R"sql(
DO $pin$
DECLARE
  f pg_catalog.regprocedure;
BEGIN
  FOR f IN SELECT p.oid FROM pg_catalog.pg_proc p
           JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace
           WHERE n.nspname OPERATOR(pg_catalog.=) pg_catalog.current_schema()
             AND p.proname OPERATOR(pg_catalog.~~) 'record\_%'
             AND p.proowner OPERATOR(pg_catalog.=) (
                 SELECT c.relowner FROM pg_catalog.pg_class c
                 WHERE c.relname OPERATOR(pg_catalog.=) 'units'
                   AND c.relnamespace OPERATOR(pg_catalog.=) n.oid)
  LOOP
    EXECUTE pg_catalog.format('ALTER FUNCTION %s SET search_path = pg_catalog, %I, pg_temp', f,
                              pg_catalog.current_schema());
  END LOOP;
END
$pin$
)sql";

std::string GrantUnitsSql(std::string_view role) {
  return "GRANT INSERT ON units TO " + Quoted(role, '"') + ";\n";
}

std::string GrantStateSql(std::string_view role) {
  return std::string("GRANT EXECUTE ON FUNCTION ") + kStateFunction + ", " +
         kEarlierStateFunction + " TO " + Quoted(role, '"') + ";\n";
}

std::string RevokeStationSql(std::string_view role) {
  return "REVOKE INSERT ON units FROM " + Quoted(role, '"') + ";\n" +
         std::string("REVOKE EXECUTE ON FUNCTION ") + kStateFunction + ", " +
         kEarlierStateFunction + " FROM " + Quoted(role, '"') + ";\n";
}

std::string QuotedName(std::string_view name) {
  return Quoted(name, '"');
}

std::string QuotedText(std::string_view text) {
  return Quoted(text, '\'');
}

std::string MapRoleSql(std::string_view role, std::string_view station) {
  return "INSERT INTO station_roles VALUES (" + Quoted(role, '\'') + ", " + Quoted(station, '\'') +
         ");\n";
}

std::string BoundStationSql(std::string_view role) {
  std::string sql;
  for (const RoleSetting& setting : kStationRoleSettings) {
    sql += "ALTER ROLE " + Quoted(role, '"') + " SET " + setting.name + " = " +
           Quoted(setting.Value(), '\'') + ";\n";
  }
  return sql;
}

std::string StationGrants(std::string_view role, std::string_view station) {
  return GrantUnitsSql(role) + GrantStateSql(role) + MapRoleSql(role, station) +
         BoundStationSql(role);
}

std::string ReaderGrants(std::string_view role) {
  return std::string("GRANT SELECT ON ") + kReaderTables + " TO " + Quoted(role, '"') + ";\n";
}

std::string SetLineVersionSql(int version) {
  return "DELETE FROM record_version; INSERT INTO record_version VALUES (" +
         std::to_string(version) + ")";
}

}  // namespace line
