-- Sorvanta sync server, schema version 1.
--
-- Run by the upgrade runner (or by hand, in one transaction) as an administrator, connected to the sync
-- database, after the roles sorvanta_cloud_owner and sorvanta_cloud_user exist (see README.md beside this
-- file). Users get no table privileges: they call the SECURITY DEFINER functions below, which find the
-- caller's identity from session_user and never take it as a parameter.
--
-- Pitfalls kept in mind here: an OUT column named like a table column makes ON CONFLICT (columns)
-- ambiguous, hence "#variable_conflict use_column" and ON CONSTRAINT; DELETE ... RETURNING cannot stand in
-- FROM (...), hence a CTE; PL/pgSQL variables are not rolled back by an exception block, so counters are
-- assigned only after the last statement that can fail.

CREATE SCHEMA sorvanta_cloud AUTHORIZATION sorvanta_cloud_owner;
SET ROLE sorvanta_cloud_owner;
REVOKE ALL ON SCHEMA sorvanta_cloud FROM PUBLIC;
GRANT USAGE ON SCHEMA sorvanta_cloud TO sorvanta_cloud_user;

CREATE TABLE sorvanta_cloud.server (                   -- exactly one row
  singleton               boolean PRIMARY KEY DEFAULT true CHECK (singleton),
  server_id               uuid    NOT NULL DEFAULT gen_random_uuid(),   -- enters the user record name
  schema_version          integer NOT NULL,
  max_records_per_request integer NOT NULL DEFAULT 400,
  max_request_bytes       bigint  NOT NULL DEFAULT 100663296,   -- 96 MiB: fields + uploaded assets of one call
  max_record_bytes        integer NOT NULL DEFAULT 1048576,     -- 1 MiB fields blob per record
  max_asset_bytes         bigint  NOT NULL DEFAULT 67108864,    -- 64 MiB per asset
  max_page_records        integer NOT NULL DEFAULT 200,
  max_page_bytes          bigint  NOT NULL DEFAULT 67108864,    -- inline + asset bytes of one fetched page
  versions_kept           integer NOT NULL DEFAULT 8 CHECK (versions_kept >= 1),   -- ancestors for merges
  tombstone_retention     interval NOT NULL DEFAULT '90 days',
  created_at              timestamptz NOT NULL DEFAULT now()
);
INSERT INTO sorvanta_cloud.server (schema_version) VALUES (1);

CREATE TABLE sorvanta_cloud.identity (
  identity_id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  role_name   text NOT NULL UNIQUE,                     -- session_user at first contact
  quota_bytes bigint CHECK (quota_bytes IS NULL OR quota_bytes >= 0),   -- NULL = unlimited
  created_at  timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE sorvanta_cloud.zone (
  zone_pk       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  identity_id   uuid   NOT NULL REFERENCES sorvanta_cloud.identity ON DELETE CASCADE,
  zone_name     text   NOT NULL CHECK (length(zone_name) BETWEEN 1 AND 255),
  incarnation   uuid   NOT NULL DEFAULT gen_random_uuid(),   -- new value when a deleted zone is re-created
  last_seq      bigint NOT NULL DEFAULT 0,                   -- the change sequence, taken under the zone row lock so commit order is seq order
  horizon_seq   bigint NOT NULL DEFAULT 0,                   -- tokens below it are expired (21)
  used_bytes    bigint NOT NULL DEFAULT 0,                   -- for the quota
  deleted_at    timestamptz,                                 -- "user deleted the zone" (28)
  last_purge_at timestamptz NOT NULL DEFAULT now(),
  created_at    timestamptz NOT NULL DEFAULT now(),
  UNIQUE (identity_id, zone_name)
);

CREATE TABLE sorvanta_cloud.record (                   -- head of each record, live or tombstone
  zone_pk      bigint  NOT NULL REFERENCES sorvanta_cloud.zone ON DELETE CASCADE,
  record_name  text    NOT NULL CHECK (length(record_name) BETWEEN 1 AND 255),
  record_type  text    NOT NULL CHECK (length(record_type) BETWEEN 1 AND 255),
  change_tag   uuid    NOT NULL,
  change_seq   bigint  NOT NULL,
  deleted      boolean NOT NULL,
  fields       bytea,                                   -- NULL exactly for tombstones
  inline_bytes integer NOT NULL DEFAULT 0,
  asset_bytes  bigint  NOT NULL DEFAULT 0,
  created_at   timestamptz NOT NULL,
  modified_at  timestamptz NOT NULL,
  modified_by  uuid,                                    -- device id, diagnostics only
  PRIMARY KEY (zone_pk, record_name),
  CHECK (deleted = (fields IS NULL))
);
CREATE UNIQUE INDEX record_feed       ON sorvanta_cloud.record (zone_pk, change_seq);          -- the feed
CREATE INDEX        record_tombstones ON sorvanta_cloud.record (zone_pk, modified_at) WHERE deleted;

CREATE TABLE sorvanta_cloud.asset (                    -- content-addressed per zone
  zone_pk   bigint NOT NULL REFERENCES sorvanta_cloud.zone ON DELETE CASCADE,
  digest    bytea  NOT NULL CHECK (octet_length(digest) = 32),   -- sha256(data), computed by the server
  byte_size bigint NOT NULL,
  data      bytea  NOT NULL,
  PRIMARY KEY (zone_pk, digest),
  CHECK (byte_size = octet_length(data))
);
ALTER TABLE sorvanta_cloud.asset ALTER COLUMN data SET STORAGE EXTERNAL;   -- no recompression; cheap substring()

CREATE TABLE sorvanta_cloud.version (                  -- retained versions (the head's version included)
  zone_pk bigint NOT NULL, record_name text NOT NULL, change_tag uuid NOT NULL, change_seq bigint NOT NULL,
  record_type text NOT NULL, fields bytea NOT NULL, created_at timestamptz NOT NULL, modified_at timestamptz NOT NULL,
  PRIMARY KEY (zone_pk, record_name, change_tag),
  FOREIGN KEY (zone_pk, record_name) REFERENCES sorvanta_cloud.record ON DELETE CASCADE
);
CREATE INDEX version_by_seq ON sorvanta_cloud.version (zone_pk, record_name, change_seq);

CREATE TABLE sorvanta_cloud.version_asset (            -- which assets a version references
  zone_pk bigint NOT NULL, record_name text NOT NULL, change_tag uuid NOT NULL, digest bytea NOT NULL,
  PRIMARY KEY (zone_pk, record_name, change_tag, digest),
  FOREIGN KEY (zone_pk, record_name, change_tag) REFERENCES sorvanta_cloud.version ON DELETE CASCADE,
  FOREIGN KEY (zone_pk, digest) REFERENCES sorvanta_cloud.asset       -- a referenced asset cannot be deleted
);
CREATE INDEX version_asset_by_digest ON sorvanta_cloud.version_asset (zone_pk, digest);

CREATE FUNCTION sorvanta_cloud.my_identity() RETURNS uuid
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT identity_id FROM sorvanta_cloud.identity WHERE role_name = session_user $$;

CREATE FUNCTION sorvanta_cloud.whoami()
RETURNS TABLE (server_id uuid, identity_id uuid, schema_version integer, max_records_per_request integer,
               max_request_bytes bigint, max_record_bytes integer, max_asset_bytes bigint,
               max_page_records integer, max_page_bytes bigint)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO sorvanta_cloud.identity (role_name) VALUES (session_user) ON CONFLICT (role_name) DO NOTHING;
  RETURN QUERY SELECT s.server_id, i.identity_id, s.schema_version, s.max_records_per_request, s.max_request_bytes,
                      s.max_record_bytes, s.max_asset_bytes, s.max_page_records, s.max_page_bytes
                 FROM sorvanta_cloud.server s, sorvanta_cloud.identity i WHERE i.role_name = session_user;
END $$;

CREATE FUNCTION sorvanta_cloud.ensure_zone(p_zone text) RETURNS TABLE (incarnation uuid, last_seq bigint)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE v_id uuid := sorvanta_cloud.my_identity();
BEGIN
  IF v_id IS NULL THEN RAISE SQLSTATE 'SV009' USING MESSAGE = 'unknown sync identity'; END IF;
  INSERT INTO sorvanta_cloud.zone AS z (identity_id, zone_name) VALUES (v_id, p_zone)
  ON CONFLICT (identity_id, zone_name) DO UPDATE          -- re-create a zone the user deleted
     SET deleted_at = NULL, incarnation = gen_random_uuid(), horizon_seq = z.last_seq
     WHERE z.deleted_at IS NOT NULL;
  RETURN QUERY SELECT z.incarnation, z.last_seq FROM sorvanta_cloud.zone z
                WHERE z.identity_id = v_id AND z.zone_name = p_zone;
END $$;

-- the caller's zone, row-locked for writing; raises SV026 (26) / SV028 (28)
CREATE FUNCTION sorvanta_cloud.lock_zone(p_zone text) RETURNS sorvanta_cloud.zone
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE z sorvanta_cloud.zone;
BEGIN
  SELECT * INTO z FROM sorvanta_cloud.zone
   WHERE identity_id = sorvanta_cloud.my_identity() AND zone_name = p_zone FOR UPDATE;
  IF NOT FOUND THEN RAISE SQLSTATE 'SV026' USING MESSAGE = 'zone not found'; END IF;
  IF z.deleted_at IS NOT NULL THEN RAISE SQLSTATE 'SV028' USING MESSAGE = 'zone deleted by the user'; END IF;
  RETURN z;
END $$;

-- "delete my cloud data": later saves and fetches meet "zone deleted" until the zone is made again
CREATE FUNCTION sorvanta_cloud.delete_zone(p_zone text) RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE z sorvanta_cloud.zone := sorvanta_cloud.lock_zone(p_zone);
BEGIN
  DELETE FROM sorvanta_cloud.record WHERE zone_pk = z.zone_pk;
  DELETE FROM sorvanta_cloud.asset  WHERE zone_pk = z.zone_pk;
  UPDATE sorvanta_cloud.zone SET deleted_at = now(), used_bytes = 0 WHERE zone_pk = z.zone_pk;
END $$;

-- token check: SV026 no zone; SV028 zone deleted, or token from another history (other incarnation, or a seq the
-- server never reached: the server was restored from an older copy); SV021 token older than the tombstone horizon
CREATE FUNCTION sorvanta_cloud.zone_state(p_zone text, p_incarnation uuid, p_after_seq bigint)
RETURNS TABLE (incarnation uuid, last_seq bigint)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE z sorvanta_cloud.zone;
BEGIN
  SELECT * INTO z FROM sorvanta_cloud.zone WHERE identity_id = sorvanta_cloud.my_identity() AND zone_name = p_zone;
  IF NOT FOUND THEN RAISE SQLSTATE 'SV026' USING MESSAGE = 'zone not found'; END IF;
  IF z.deleted_at IS NOT NULL THEN RAISE SQLSTATE 'SV028' USING MESSAGE = 'zone deleted by the user'; END IF;
  IF p_after_seq IS NOT NULL THEN
    IF p_incarnation IS DISTINCT FROM z.incarnation OR p_after_seq > z.last_seq THEN
      RAISE SQLSTATE 'SV028' USING MESSAGE = 'change token belongs to another zone history';
    END IF;
    IF p_after_seq < z.horizon_seq THEN RAISE SQLSTATE 'SV021' USING MESSAGE = 'change token expired'; END IF;
  END IF;
  RETURN QUERY SELECT z.incarnation, z.last_seq;
END $$;

-- one page: changes after p_after_seq in seq order; NULL = from the start, live records only.
-- At most p_limit rows and at most p_max_bytes of inline+asset bytes (always at least one row).
CREATE FUNCTION sorvanta_cloud.zone_page(p_zone text, p_after_seq bigint, p_limit integer, p_max_bytes bigint)
RETURNS TABLE (record_name text, record_type text, deleted boolean, change_tag uuid, change_seq bigint,
               fields bytea, created_at timestamptz, modified_at timestamptz, more_coming boolean)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE v_zone bigint; r record; n integer := 0; total bigint := 0; cut bigint; more boolean := false;
BEGIN
  SELECT z.zone_pk INTO v_zone FROM sorvanta_cloud.zone z
   WHERE z.identity_id = sorvanta_cloud.my_identity() AND z.zone_name = p_zone AND z.deleted_at IS NULL;
  IF NOT FOUND THEN RAISE SQLSTATE 'SV026' USING MESSAGE = 'zone not found'; END IF;
  FOR r IN SELECT x.change_seq, x.inline_bytes + x.asset_bytes AS bytes FROM sorvanta_cloud.record x
            WHERE x.zone_pk = v_zone AND x.change_seq > coalesce(p_after_seq, 0)
              AND (p_after_seq IS NOT NULL OR NOT x.deleted)
            ORDER BY x.change_seq LIMIT p_limit + 1 LOOP
    n := n + 1;
    IF n > p_limit OR (n > 1 AND total + r.bytes > p_max_bytes) THEN more := true; EXIT; END IF;
    total := total + r.bytes; cut := r.change_seq;
  END LOOP;
  RETURN QUERY SELECT x.record_name, x.record_type, x.deleted, x.change_tag, x.change_seq, x.fields,
                      x.created_at, x.modified_at, more
                 FROM sorvanta_cloud.record x
                WHERE x.zone_pk = v_zone AND x.change_seq > coalesce(p_after_seq, 0) AND x.change_seq <= cut
                  AND (p_after_seq IS NOT NULL OR NOT x.deleted)
                ORDER BY x.change_seq;
END $$;

CREATE FUNCTION sorvanta_cloud.read_asset(p_zone text, p_digest bytea, p_offset bigint, p_length integer) RETURNS bytea
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT substring(a.data FROM (p_offset + 1)::integer FOR p_length)
    FROM sorvanta_cloud.asset a JOIN sorvanta_cloud.zone z USING (zone_pk)
   WHERE z.identity_id = sorvanta_cloud.my_identity() AND z.zone_name = p_zone AND a.digest = p_digest $$;

CREATE FUNCTION sorvanta_cloud.assets_present(p_zone text, p_digests bytea[]) RETURNS SETOF bytea
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT a.digest FROM sorvanta_cloud.asset a JOIN sorvanta_cloud.zone z USING (zone_pk)
   WHERE z.identity_id = sorvanta_cloud.my_identity() AND z.zone_name = p_zone AND a.digest = ANY (p_digests) $$;

CREATE FUNCTION sorvanta_cloud.modify_records(
    p_zone text, p_device uuid,
    p_names text[], p_types text[], p_tags uuid[], p_incarnations uuid[], p_fields bytea[],
    p_asset_refs bytea[],            -- per save: the 32-byte digests it references, concatenated
    p_new_assets bytea[],            -- asset contents the server lacks (assets_present said so)
    p_delete_names text[])
RETURNS TABLE (record_name text, is_delete boolean, code integer,
               change_tag uuid, change_seq bigint, created_at timestamptz, modified_at timestamptz, incarnation uuid,
               srv_type text, srv_tag uuid, srv_fields bytea, srv_created timestamptz, srv_modified timestamptz,
               anc_tag uuid, anc_fields bytea, anc_created timestamptz, anc_modified timestamptz)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
#variable_conflict use_column
DECLARE
  z sorvanta_cloud.zone := sorvanta_cloud.lock_zone(p_zone);   -- serialises all writers of this zone
  s sorvanta_cloud.server; v_quota bigint; i integer;
  head sorvanta_cloud.record; anc sorvanta_cloud.version;
  v_digests bytea[]; v_missing integer; v_asset_bytes bigint; v_inline integer; v_delta bigint;
  v_tag uuid; v_seq bigint; v_created timestamptz; v_old uuid[];
  v_now timestamptz := clock_timestamp(); v_candidates bytea[];
  v_n integer := coalesce(cardinality(p_names), 0); v_nd integer := coalesce(cardinality(p_delete_names), 0);
BEGIN
  SELECT * INTO s FROM sorvanta_cloud.server;
  SELECT quota_bytes INTO v_quota FROM sorvanta_cloud.identity WHERE identity_id = z.identity_id;
  IF cardinality(p_types) IS DISTINCT FROM cardinality(p_names) OR cardinality(p_tags) IS DISTINCT FROM cardinality(p_names)
     OR cardinality(p_incarnations) IS DISTINCT FROM cardinality(p_names)
     OR cardinality(p_fields) IS DISTINCT FROM cardinality(p_names)
     OR cardinality(p_asset_refs) IS DISTINCT FROM cardinality(p_names) THEN
    RAISE SQLSTATE 'SV012' USING MESSAGE = 'request arrays differ in length';
  END IF;
  IF v_n + v_nd > s.max_records_per_request                                   -- request too large: 27 for
     OR coalesce((SELECT sum(octet_length(f)) FROM unnest(p_fields) f), 0)    -- the whole call, the client
      + coalesce((SELECT sum(octet_length(a)) FROM unnest(p_new_assets) a), 0) > s.max_request_bytes THEN  -- halves
    RAISE SQLSTATE 'SV027' USING MESSAGE = 'request too large';
  END IF;
  INSERT INTO sorvanta_cloud.asset (zone_pk, digest, byte_size, data)
  SELECT z.zone_pk, sha256(a), octet_length(a), a FROM unnest(p_new_assets) a
   WHERE octet_length(a) <= s.max_asset_bytes
  ON CONFLICT DO NOTHING;
  v_candidates := ARRAY(SELECT sha256(a) FROM unnest(p_new_assets) a);      -- unreferenced uploads are collected

  FOR i IN 1 .. v_n LOOP
    record_name := p_names[i]; is_delete := false; code := NULL; incarnation := z.incarnation;
    change_tag := NULL; change_seq := NULL; created_at := NULL; modified_at := NULL;
    srv_type := NULL; srv_tag := NULL; srv_fields := NULL; srv_created := NULL; srv_modified := NULL;
    anc_tag := NULL; anc_fields := NULL; anc_created := NULL; anc_modified := NULL;
    BEGIN
      v_inline  := octet_length(p_fields[i]);
      v_digests := '{}'; v_missing := 0; v_asset_bytes := 0;
      IF coalesce(octet_length(p_asset_refs[i]), 0) > 0 THEN                -- most records have no files
        v_digests := ARRAY(SELECT substring(p_asset_refs[i] FROM g FOR 32)
                             FROM generate_series(1, octet_length(p_asset_refs[i]), 32) g);
        SELECT count(*) FILTER (WHERE a.digest IS NULL), coalesce(sum(a.byte_size), 0) INTO v_missing, v_asset_bytes
          FROM unnest(v_digests) d LEFT JOIN sorvanta_cloud.asset a ON a.zone_pk = z.zone_pk AND a.digest = d;
      END IF;
      head := NULL;
      SELECT * INTO head FROM sorvanta_cloud.record r WHERE r.zone_pk = z.zone_pk AND r.record_name = p_names[i];
      IF v_inline IS NULL OR p_types[i] IS NULL OR coalesce(octet_length(p_asset_refs[i]), 0) % 32 <> 0 THEN
        code := 12;                                                     -- invalidArguments
      ELSIF v_inline > s.max_record_bytes THEN
        code := 27;                                                     -- this record is too large
      ELSIF v_missing > 0 THEN                                          -- too large an asset, or none uploaded
        code := CASE WHEN EXISTS (SELECT 1 FROM unnest(p_new_assets) a
                                   WHERE octet_length(a) > s.max_asset_bytes AND sha256(a) = ANY (v_digests))
                     THEN 27 ELSE 12 END;
      ELSIF p_incarnations[i] IS NOT NULL AND p_incarnations[i] <> z.incarnation THEN
        code := 28;                                                     -- system fields of a deleted zone
      ELSIF head.record_name IS NOT NULL AND NOT head.deleted AND head.record_type <> p_types[i] THEN
        code := 12;
      ELSIF head.record_name IS NOT NULL AND NOT head.deleted AND p_tags[i] IS DISTINCT FROM head.change_tag THEN
        code := 14;                                                     -- serverRecordChanged
        srv_type := head.record_type; srv_tag := head.change_tag; srv_fields := head.fields;
        srv_created := head.created_at; srv_modified := head.modified_at;
        anc := NULL;
        SELECT * INTO anc FROM sorvanta_cloud.version v
         WHERE v.zone_pk = z.zone_pk AND v.record_name = p_names[i] AND v.change_tag = p_tags[i];
        IF anc.change_tag IS NOT NULL THEN
          anc_tag := anc.change_tag; anc_fields := anc.fields; anc_created := anc.created_at; anc_modified := anc.modified_at;
        END IF;
      ELSE                                                              -- create, revive or update
        v_delta := v_inline + v_asset_bytes - CASE WHEN head.record_name IS NOT NULL AND NOT head.deleted
                                                   THEN head.inline_bytes + head.asset_bytes ELSE 0 END;
        IF v_quota IS NOT NULL AND v_delta > 0 AND z.used_bytes + v_delta > v_quota THEN
          code := 25;                                                   -- quotaExceeded
        ELSE
          v_seq := z.last_seq + 1; v_tag := gen_random_uuid();
          v_created := CASE WHEN head.record_name IS NOT NULL AND NOT head.deleted THEN head.created_at ELSE v_now END;
          INSERT INTO sorvanta_cloud.record AS r (zone_pk, record_name, record_type, change_tag, change_seq, deleted,
                                                  fields, inline_bytes, asset_bytes, created_at, modified_at, modified_by)
          VALUES (z.zone_pk, p_names[i], p_types[i], v_tag, v_seq, false, p_fields[i], v_inline, v_asset_bytes,
                  v_created, v_now, p_device)
          ON CONFLICT ON CONSTRAINT record_pkey DO UPDATE SET
             record_type = excluded.record_type, change_tag = excluded.change_tag, change_seq = excluded.change_seq,
             deleted = false, fields = excluded.fields, inline_bytes = excluded.inline_bytes,
             asset_bytes = excluded.asset_bytes, created_at = excluded.created_at,
             modified_at = excluded.modified_at, modified_by = excluded.modified_by;
          INSERT INTO sorvanta_cloud.version (zone_pk, record_name, change_tag, change_seq, record_type, fields,
                                              created_at, modified_at)
          VALUES (z.zone_pk, p_names[i], v_tag, v_seq, p_types[i], p_fields[i], v_created, v_now);
          IF cardinality(v_digests) > 0 THEN
            INSERT INTO sorvanta_cloud.version_asset (zone_pk, record_name, change_tag, digest)
            SELECT DISTINCT z.zone_pk, p_names[i], v_tag, d FROM unnest(v_digests) d;
          END IF;
          v_old := '{}';
          IF head.record_name IS NOT NULL AND NOT head.deleted THEN           -- a new record has no old versions
            v_old := ARRAY(SELECT v.change_tag FROM sorvanta_cloud.version v
                            WHERE v.zone_pk = z.zone_pk AND v.record_name = p_names[i]
                            ORDER BY v.change_seq DESC OFFSET s.versions_kept);
          END IF;
          IF cardinality(v_old) > 0 THEN
            v_candidates := v_candidates || ARRAY(SELECT va.digest FROM sorvanta_cloud.version_asset va
                                                   WHERE va.zone_pk = z.zone_pk AND va.record_name = p_names[i]
                                                     AND va.change_tag = ANY (v_old));
            DELETE FROM sorvanta_cloud.version v
             WHERE v.zone_pk = z.zone_pk AND v.record_name = p_names[i] AND v.change_tag = ANY (v_old);
          END IF;
          -- variables last: PL/pgSQL variables are not rolled back with the subtransaction
          code := 0; change_tag := v_tag; change_seq := v_seq; created_at := v_created; modified_at := v_now;
          z.last_seq := v_seq; z.used_bytes := z.used_bytes + v_delta;
        END IF;
      END IF;
    EXCEPTION
      WHEN check_violation OR string_data_right_truncation OR program_limit_exceeded THEN code := 27;
      WHEN foreign_key_violation OR not_null_violation OR invalid_parameter_value OR unique_violation THEN code := 12;
    END;
    RETURN NEXT;
  END LOOP;

  FOR i IN 1 .. v_nd LOOP                                               -- deletions: unconditional, a local deletion always wins
    record_name := p_delete_names[i]; is_delete := true; code := NULL; incarnation := z.incarnation;
    change_tag := NULL; change_seq := NULL; created_at := NULL; modified_at := NULL;
    srv_type := NULL; srv_tag := NULL; srv_fields := NULL; srv_created := NULL; srv_modified := NULL;
    anc_tag := NULL; anc_fields := NULL; anc_created := NULL; anc_modified := NULL;
    head := NULL;
    SELECT * INTO head FROM sorvanta_cloud.record r WHERE r.zone_pk = z.zone_pk AND r.record_name = p_delete_names[i];
    IF head.record_name IS NULL OR head.deleted THEN
      code := 11;                                                       -- unknownItem: the client counts it as deleted
    ELSE
      v_candidates := v_candidates || ARRAY(SELECT va.digest FROM sorvanta_cloud.version_asset va
                                             WHERE va.zone_pk = z.zone_pk AND va.record_name = head.record_name);
      DELETE FROM sorvanta_cloud.version v WHERE v.zone_pk = z.zone_pk AND v.record_name = head.record_name;
      v_seq := z.last_seq + 1; v_tag := gen_random_uuid();
      UPDATE sorvanta_cloud.record r                                    -- the tombstone keeps name and type
         SET deleted = true, fields = NULL, inline_bytes = 0, asset_bytes = 0, change_tag = v_tag,
             change_seq = v_seq, modified_at = v_now, modified_by = p_device
       WHERE r.zone_pk = z.zone_pk AND r.record_name = head.record_name;
      code := 0; change_tag := v_tag; change_seq := v_seq; modified_at := v_now;
      z.last_seq := v_seq; z.used_bytes := z.used_bytes - head.inline_bytes - head.asset_bytes;
    END IF;
    RETURN NEXT;
  END LOOP;

  DELETE FROM sorvanta_cloud.asset a                                    -- assets no retained version references
   WHERE a.zone_pk = z.zone_pk AND a.digest = ANY (v_candidates)
     AND NOT EXISTS (SELECT 1 FROM sorvanta_cloud.version_asset va WHERE va.zone_pk = a.zone_pk AND va.digest = a.digest);

  IF z.last_purge_at < v_now - interval '1 hour' THEN                   -- purge old tombstones, raise the horizon
    WITH g AS (DELETE FROM sorvanta_cloud.record r
                WHERE r.zone_pk = z.zone_pk AND r.deleted AND r.modified_at < v_now - s.tombstone_retention
                RETURNING r.change_seq)
    SELECT greatest(z.horizon_seq, coalesce(max(g.change_seq), 0)) INTO z.horizon_seq FROM g;
    z.last_purge_at := v_now;
  END IF;

  UPDATE sorvanta_cloud.zone
     SET last_seq = z.last_seq, used_bytes = z.used_bytes, horizon_seq = z.horizon_seq, last_purge_at = z.last_purge_at
   WHERE zone_pk = z.zone_pk;
END $$;

-- For administrators only (not granted): after restoring the server from a backup, every zone starts a
-- new history, so each computer asks its user to confirm before it uploads its own history again.
CREATE FUNCTION sorvanta_cloud.after_restore() RETURNS void
LANGUAGE sql VOLATILE SET search_path = pg_catalog, pg_temp AS $$
  UPDATE sorvanta_cloud.zone SET incarnation = gen_random_uuid(), horizon_seq = last_seq $$;

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA sorvanta_cloud FROM PUBLIC;
GRANT EXECUTE ON FUNCTION sorvanta_cloud.whoami(), sorvanta_cloud.ensure_zone(text), sorvanta_cloud.lock_zone(text),
      sorvanta_cloud.delete_zone(text), sorvanta_cloud.zone_state(text, uuid, bigint),
      sorvanta_cloud.zone_page(text, bigint, integer, bigint), sorvanta_cloud.read_asset(text, bytea, bigint, integer),
      sorvanta_cloud.assets_present(text, bytea[]),
      sorvanta_cloud.modify_records(text, uuid, text[], text[], uuid[], uuid[], bytea[], bytea[], bytea[], text[])
   TO sorvanta_cloud_user;
RESET ROLE;
