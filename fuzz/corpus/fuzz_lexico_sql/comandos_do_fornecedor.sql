ALTER TABLE PRODUTO ADD PESO NUMERIC(15,3);
UPDATE PRODUTO SET PESO = 0 WHERE PESO IS NULL;
execute block as
declare variable n integer;
begin
  for select count(*) from produto into :n do
  begin
    if (n > 0) then n = n - 1;
  end
end;
insert into log_texto (texto) values (q'[a;b'c]');
/* fim ; */ -- ; sem quebra
